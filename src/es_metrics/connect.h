// The connection to the node: the framework's connection search with the
// Elasticsearch driver and this agent's defaults.
#pragma once

#include <memory>

#include "agents/dbcommon/params.h"
#include "core/chan.h"
#include "elastic/client.h"

namespace lk::es_metrics {

// The node this agent watches unless the credentials say otherwise.
common::Params DefaultConnParams();

// Runs the connection search in the caller's thread. Returns the node's
// client, or null when `exitRequest` was closed before a connection was
// made. Without "fetch-config" a search that cannot connect ends the process
// with status 2.
std::shared_ptr<elastic::Client> connectToDB(Signal exitRequest);

}  // namespace lk::es_metrics
