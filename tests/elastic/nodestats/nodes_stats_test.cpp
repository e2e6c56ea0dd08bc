/*
 * Decodes node statistics answers, hand-written or recorded, and checks either the filled response
 * or the exact error text. Two helpers carry much of the work: one wraps a node's members into a
 * full answer, the other drives a decoder through Begin, Feed and Finish, in that order. Success
 * cases look at which optionals are set and what they hold, so absent, null and zero can be told
 * apart. Failure cases compare with the wording of Go's encoding/json, and syntax errors are also
 * held against json::CheckValid on randomly changed bodies.
 */
#include "elastic/nodestats/nodes_stats.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json/scan.h"
#include "support/testsupport.h"

namespace lk::elastic {
namespace {

// An answer with one node "n1" whose members are `node` (the inside of its
// object).
std::string Answer(const std::string& node) {
  // The prefix leaves three objects open (the answer, "nodes" and "n1"), which the three closing
  // braces end. So `node` must be balanced in itself and must not end in a comma if the answer is
  // to be valid JSON.
  return R"({"_nodes":{"total":1},"cluster_name":"lk","nodes":{"n1":{)" + node + "}}}";
}

// Decodes `body` fed to a decoder in pieces of `size` bytes.
Error DecodeInPieces(std::string_view body, size_t size, NodesStatsResponse& out) {
  // A new decoder for each call, so nothing can carry over from an earlier body.
  NodesStatsDecoder decoder;
  decoder.Begin(out);
  // `size` must not be zero, or the loop would not advance. The last piece may be shorter, since
  // substr stops at the end. An empty body feeds nothing at all, so Finish directly follows Begin.
  for (size_t i = 0; i < body.size(); i += size) decoder.Feed(body.substr(i, size));
  return decoder.Finish();
}

// The one node of a decoded answer; fails the test when there is none.
const NodesStatsNode& OnlyNode(const NodesStatsResponse& r) {
  // EXPECT rather than ASSERT, because gtest's fatal assertions can be used in void functions
  // only.
  EXPECT_EQ(r.Nodes.size(), 1u);
  // Static because it is returned by reference and has to outlive the call. With all its sections
  // unset, it lets a caller's own checks fail instead of reading a node that is not there.
  static const NodesStatsNode kNone;
  if (r.Nodes.empty() || !r.Nodes[0].second) {
    ADD_FAILURE() << "no node";
    return kNone;
  }
  // The reference points into `r`, so fetch it again after `r` has been decoded into once more.
  return *r.Nodes[0].second;
}

// The body mixes members that have a field with others that do not, such as the "write" pool, and
// leaves some sections out. That way both the filled and the empty fields are checked.
// Neighbouring members mostly carry different numbers, so a value landing in the wrong field shows
// up.
TEST(DecodeNodesStats, KeptMembersLandInTheirFields) {
  const std::string body = Answer(R"(
    "name": "node-1", "roles": ["data"], "attributes": {"xpack.installed": "true"},
    "indices": {
      "docs": {"count": 12, "deleted": -3},
      "get": {"total": 9, "exists": 5, "exists_in_millis": 7, "missing": 2, "missing_in_millis": 1},
      "segments": {"count": 4, "index_writer_max_memory_in_bytes": 99},
      "recovery": {"current_as_source": 1, "current_as_target": 2}
    },
    "os": {"cpu": {"percent": 37, "load_average": {"1m": 2.74, "15m": 70}}},
    "process": {"open_file_descriptors": 314, "cpu": {"total_in_millis": 50160}},
    "jvm": {"gc": {"collectors": {"young": {"collection_count": 11}, "G1 Old": {"collection_count": 1}}},
            "buffer_pools": {"mapped": {"count": 8, "total_capacity_in_bytes": 64}}},
    "thread_pool": {"search": {"rejected": 3, "completed": 9007199254740993}, "write": {"queue": 1}},
    "breakers": {"parent": {"estimated_size_in_bytes": 100, "overhead": 1.03, "tripped": 0}},
    "discovery": {"cluster_state_queue": {"total": 1, "pending": 2, "committed": 3}},
    "ingest": {"total": {"count": 6}, "pipelines": {"p": {"count": 1}}}
  )");
  NodesStatsResponse r;
  // An Error tests true when something went wrong, so ASSERT_FALSE here asks for success.
  ASSERT_FALSE(DecodeNodesStatsResponse(body, r));
  EXPECT_EQ(r.ClusterName, "lk");
  ASSERT_EQ(r.Nodes.size(), 1u);
  EXPECT_EQ(r.Nodes[0].first, "n1");
  const NodesStatsNode& n = OnlyNode(r);

  ASSERT_TRUE(n.Indices);
  EXPECT_EQ(n.Indices->Docs->Count, 12);
  // A negative value shows that the counts are read as signed integers.
  EXPECT_EQ(n.Indices->Docs->Deleted, -3);
  EXPECT_EQ(n.Indices->Get->Exists, 5);
  // The JSON name and the field name differ here: "exists_in_millis" fills ExistsTimeInMillis, and
  // "missing_in_millis" below follows the same pattern.
  EXPECT_EQ(n.Indices->Get->ExistsTimeInMillis, 7);
  EXPECT_EQ(n.Indices->Get->Missing, 2);
  EXPECT_EQ(n.Indices->Get->MissingTimeInMillis, 1);
  EXPECT_EQ(n.Indices->Segments->Count, 4);
  // Recovery is held by value, unlike Docs or Get, so there is no optional to test before reading
  // it.
  EXPECT_EQ(n.Indices->Recovery.CurrentAsTarget, 2);
  // The body has no "store", and its optional must say so rather than hold zeros.
  EXPECT_FALSE(n.Indices->Store);

  ASSERT_TRUE(n.OS && n.OS->CPU && n.OS->CPU->LoadAverage);
  EXPECT_EQ(n.OS->CPU->Percent, 37);
  // The slots are 1m, 5m and 15m in that order. The body gives 1m and 15m, so the middle one reads
  // 0, and the integer 70 is accepted as a double.
  EXPECT_EQ(*n.OS->CPU->LoadAverage, (std::array<double, 3>{2.74, 0, 70}));
  EXPECT_FALSE(n.OS->Mem);

  ASSERT_TRUE(n.Process);
  EXPECT_EQ(n.Process->OpenFileDescriptors, 314);
  EXPECT_EQ(n.Process->CPU.TotalInMillis, 50160);
  // Mem is a value inside Process, so a missing "mem" reads as zeros and cannot be told from a
  // reported zero.
  EXPECT_EQ(n.Process->Mem.TotalVirtualInBytes, 0);

  ASSERT_TRUE(n.JVM && n.JVM->GC);
  // Collector names must match exactly: "G1 Old" is in the body but does not fill the slot of
  // "old".
  EXPECT_FALSE(n.JVM->GC->Collectors[0]);  // "old"
  ASSERT_TRUE(n.JVM->GC->Collectors[1]);   // "young"
  EXPECT_EQ(n.JVM->GC->Collectors[1]->CollectionCount, 11);
  EXPECT_FALSE(n.JVM->BufferPools[0]);  // "direct"
  ASSERT_TRUE(n.JVM->BufferPools[1]);   // "mapped"
  EXPECT_EQ(n.JVM->BufferPools[1]->TotalCapacityInBytes, 64);

  // Each kept pool has a fixed slot, at the index of its name in kThreadPoolNames. "search" alone
  // may be filled; "write" is in the body too but must not turn up in any slot.
  for (size_t i = 0; i < kThreadPoolNames.size(); ++i) {
    EXPECT_EQ(n.ThreadPool[i].has_value(), kThreadPoolNames[i] == "search") << kThreadPoolNames[i];
  }
  const auto& search = n.ThreadPool[11];
  // Ties the literal index to its name, so reordering the name table fails here instead of
  // comparing another pool's numbers.
  ASSERT_EQ(kThreadPoolNames[11], "search");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->Rejected, 3);
  // The value is 2^53 + 1, which a double cannot hold: read through one, it would come out as
  // 9007199254740992.
  EXPECT_EQ(search->Completed, 9007199254740993);  // all 64 bits kept

  // The same guard for the breakers: slot 3 has to be "parent" for the checks below to mean
  // anything.
  ASSERT_EQ(kBreakerNames[3], "parent");
  ASSERT_TRUE(n.Breaker[3]);
  EXPECT_EQ(n.Breaker[3]->EstimatedSizeInBytes, 100);
  EXPECT_DOUBLE_EQ(n.Breaker[3]->Overhead, 1.03);

  ASSERT_TRUE(n.Discovery && n.Discovery->ClusterStateQueue);
  EXPECT_EQ(n.Discovery->ClusterStateQueue->Committed, 3);
  ASSERT_TRUE(n.Ingest && n.Ingest->Total);
  // "total" and the pipeline "p" both have a "count", 6 and 1. The 1 must not end up here.
  EXPECT_EQ(n.Ingest->Total->Count, 6);
  EXPECT_FALSE(n.HTTP);
  EXPECT_FALSE(n.FS);
}

// A missing section and a null one have to give the same result: no error and an empty optional.
// The last case goes one level deeper, where the map is there but the entry of a kept pool or
// breaker is null.
TEST(DecodeNodesStats, AbsentAndNullMembersStayEmpty) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"no sections", Answer(R"("name": "n")")},
      {"null sections", Answer(R"("indices": null, "os": null, "process": null, "jvm": null,
          "thread_pool": null, "fs": null, "transport": null, "http": null, "breakers": null,
          "script": null, "discovery": null, "ingest": null)")},
      {"null entries", Answer(R"("thread_pool": {"search": null}, "breakers": {"parent": null})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodesStatsResponse r;
    ASSERT_FALSE(DecodeNodesStatsResponse(c.body, r));
    const NodesStatsNode& n = OnlyNode(r);
    // One set section is enough to make the whole expression true and fail the case.
    EXPECT_FALSE(n.Indices || n.OS || n.Process || n.JVM || n.FS || n.Transport || n.HTTP ||
                 n.ScriptStats || n.Discovery || n.Ingest);
    // ThreadPool has its slots whether or not the answer names any pools, so emptiness is checked
    // slot by slot.
    for (const auto& p : n.ThreadPool) EXPECT_FALSE(p);
    for (const auto& b : n.Breaker) EXPECT_FALSE(b);
  }
}

// Separates the ways a node can be missing. A null node still takes a place in Nodes, with an
// empty optional, while a null or absent map gives no entries. A top-level null is no error either
// and leaves the response empty.
TEST(DecodeNodesStats, NodesMapShapes) {
  const struct {
    const char* name;
    const char* body;
    std::string cluster;
    size_t nodes;
    // Whether the first entry's optional holds a node. It is not looked at when `nodes` is 0.
    bool first_present;
  } cases[] = {
      {"empty map", R"({"cluster_name":"c","nodes":{}})", "c", 0, false},
      {"null node", R"({"cluster_name":"c","nodes":{"n1":null}})", "c", 1, false},
      {"null map", R"({"cluster_name":"c","nodes":null})", "c", 0, false},
      {"no map", R"({"cluster_name":null})", "", 0, false},
      {"top-level null", "null", "", 0, false},
      {"two nodes in answer order", R"({"nodes":{"b":{},"a":null}})", "", 2, true},
      {"repeated id replaces", R"({"nodes":{"a":{"http":{"current_open":1}},"a":{}}})", "", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodesStatsResponse r;
    ASSERT_FALSE(DecodeNodesStatsResponse(c.body, r));
    EXPECT_EQ(r.ClusterName, c.cluster);
    ASSERT_EQ(r.Nodes.size(), c.nodes);
    if (c.nodes > 0) {
      EXPECT_EQ(r.Nodes[0].second.has_value(), c.first_present);
      if (c.first_present) {
        // Matters for the repeated id: the first "a" has an "http" section and the second is {}.
        // The later object replaces the earlier one as a whole; merging the two would leave HTTP
        // set.
        EXPECT_FALSE(r.Nodes[0].second->HTTP);
      }
    }
  }
  // Entries keep the order of the answer, so "b" stays ahead of "a" and is not sorted behind it.
  NodesStatsResponse r;
  ASSERT_FALSE(DecodeNodesStatsResponse(R"({"nodes":{"b":{},"a":null}})", r));
  EXPECT_EQ(r.Nodes[0].first, "b");
  EXPECT_EQ(r.Nodes[1].first, "a");
}

// Decodes twice into one response, the second time with fewer nodes and a shorter cluster name, so
// leftovers of the first answer would be seen in either place.
TEST(DecodeNodesStats, ReusedResponseHoldsOnlyTheLatestAnswer) {
  NodesStatsResponse r;
  ASSERT_FALSE(DecodeNodesStatsResponse(
      R"({"cluster_name":"first-cluster-name-long","nodes":{"a":{"http":{"current_open":1}},"b":{}}})", r));
  ASSERT_EQ(r.Nodes.size(), 2u);
  ASSERT_FALSE(DecodeNodesStatsResponse(R"({"cluster_name":"c2","nodes":{"z":{"script":{}}}})", r));
  EXPECT_EQ(r.ClusterName, "c2");
  ASSERT_EQ(r.Nodes.size(), 1u);
  EXPECT_EQ(r.Nodes[0].first, "z");
  ASSERT_TRUE(r.Nodes[0].second);
  EXPECT_FALSE(r.Nodes[0].second->HTTP);  // nothing left from node "a"
  // An empty object counts as present: "script": {} sets the optional, where a missing or null
  // "script" would leave it empty.
  EXPECT_TRUE(r.Nodes[0].second->ScriptStats);
}

// Members no metric is taken from may have any shape: real nodes change
// them between versions.
TEST(DecodeNodesStats, ShapeOfUnreportedMembersDoesNotMatter) {
  const struct {
    const char* name;
    // The inside of the node object, which Answer wraps below.
    std::string node;
  } cases[] = {
      {"7.15 shards as a count", R"("indices": {"docs": {"count": 1}, "shards": {"total_count": 5}})"},
      {"per-index map of numbers", R"("indices": {"docs": {"count": 1}, "indices": {"i": 3}})"},
      {"2.4 load average as a number", R"("os": {"load_average": 0.5, "mem": {"total_in_bytes": 1}})"},
      {"unreported pool with a fraction", R"("thread_pool": {"write": {"queue": 1.5}, "search": {}})"},
      {"unreported breaker as text", R"("breakers": {"model_inference": "x", "parent": {}})"},
      {"unreported collector as a list", R"("jvm": {"gc": {"collectors": {"G1": [1]}}})"},
      {"unreported load key as text", R"("os": {"cpu": {"load_average": {"7m": "x", "1m": 1}}})"},
      {"node identity of other kinds", R"("timestamp": "now", "name": 1, "roles": "data", "attributes": [])"},
      {"text forms of sizes", R"("indices": {"store": {"size": 12, "size_in_bytes": 1}})"},
      {"unknown sections", R"("adaptive_selection": {"x": {"rank": "1.0"}}, "indexing_pressure": 7)"},
      {"pipelines of any form", R"("ingest": {"total": {}, "pipelines": [1, "x", {"a": null}]})"},
      {"deeply nested unread member", R"("attributes": )" + std::string(600, '[') + std::string(600, ']')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodesStatsResponse r;
    Error err = DecodeNodesStatsResponse(Answer(c.node), r);
    EXPECT_FALSE(err) << err.text();
    // Beyond the lack of an error, the node must still be recorded after the odd member was passed
    // over.
    EXPECT_EQ(r.Nodes.size(), 1u);
  }
}

// The texts follow encoding/json: the struct name, then the path of JSON names, then the Go type.
// Map keys are left out of the path, so a bad "queue" in pool "search" of node "n1" reads
// nodes.thread_pool.queue.
TEST(DecodeNodesStats, ValueOfTheWrongKindInAReportedMemberFails) {
  const struct {
    const char* name;
    // The numbers sit at the edges: 9223372036854775808 is one more than the largest int64, and
    // 1e400 is beyond the largest double, about 1.8e308. 1e3 equals 1000 but is refused for an
    // integer because of how it is written.
    std::string body;
    // A number is quoted with its digits when the target is numeric ("number 1.5"), but named by
    // kind alone when the target is text, a record or a map. At the top level there is no field to
    // name, so the text says "Go value" instead.
    const char* want;
  } cases[] = {
      {"fraction in an integer", Answer(R"("thread_pool": {"search": {"queue": 1.5}})"),
       "json: cannot unmarshal number 1.5 into Go struct field NodesStatsNodeThreadPool.nodes.thread_pool.queue of type int64"},
      {"exponent in an integer", Answer(R"("indices": {"docs": {"count": 1e3}})"),
       "json: cannot unmarshal number 1e3 into Go struct field NodesStatsDocsStats.nodes.indices.docs.count of type int64"},
      {"integer out of range", Answer(R"("http": {"total_opened": 9223372036854775808})"),
       "json: cannot unmarshal number 9223372036854775808 into Go struct field NodesStatsNodeHTTP.nodes.http.total_opened of type int64"},
      {"text for an integer", Answer(R"("indices": {"docs": {"count": "12"}})"),
       "json: cannot unmarshal string into Go struct field NodesStatsDocsStats.nodes.indices.docs.count of type int64"},
      {"bool for an integer", Answer(R"("process": {"cpu": {"percent": true}})"),
       "json: cannot unmarshal bool into Go struct field NodesStatsNodeProcessCPU.nodes.process.cpu.percent of type int64"},
      {"text for a float", Answer(R"("breakers": {"parent": {"overhead": "1.0"}})"),
       "json: cannot unmarshal string into Go struct field NodesStatsBreaker.nodes.breakers.overhead of type float64"},
      {"float out of range", Answer(R"("breakers": {"request": {"overhead": 1e400}})"),
       "json: cannot unmarshal number 1e400 into Go struct field NodesStatsBreaker.nodes.breakers.overhead of type float64"},
      {"text in the load averages", Answer(R"("os": {"cpu": {"load_average": {"5m": "x"}}})"),
       "json: cannot unmarshal string into Go struct field NodesStatsNodeOSCPU.nodes.os.cpu.load_average of type float64"},
      {"list for a section", Answer(R"("indices": [])"),
       "json: cannot unmarshal array into Go struct field NodesStatsNode.nodes.indices of type elastic.NodesStatsIndex"},
      {"number for a record held by value", Answer(R"("indices": {"recovery": 0})"),
       "json: cannot unmarshal number into Go struct field NodesStatsIndex.nodes.indices.recovery of type elastic.NodesStatsRecoveryStats"},
      {"text for a reported pool", Answer(R"("thread_pool": {"search": "x"})"),
       "json: cannot unmarshal string into Go struct field NodesStatsNode.nodes.thread_pool of type elastic.NodesStatsNodeThreadPool"},
      {"number for the pool map", Answer(R"("thread_pool": 3)"),
       "json: cannot unmarshal number into Go struct field NodesStatsNode.nodes.thread_pool of type map[string]*elastic.NodesStatsNodeThreadPool"},
      {"fraction in a reported collector", Answer(R"("jvm": {"gc": {"collectors": {"old": {"collection_count": 0.5}}}})"),
       "json: cannot unmarshal number 0.5 into Go struct field NodesStatsNodeJVMGCCollector.nodes.jvm.gc.collectors.collection_count of type int64"},
      {"number for the cluster name", R"({"cluster_name": 5, "nodes": {}})",
       "json: cannot unmarshal number into Go struct field NodesStatsResponse.cluster_name of type string"},
      {"text for the nodes map", R"({"nodes": "n1"})",
       "json: cannot unmarshal string into Go struct field NodesStatsResponse.nodes of type map[string]*elastic.NodesStatsNode"},
      {"bool for a node", R"({"nodes": {"n1": true}})",
       "json: cannot unmarshal bool into Go struct field NodesStatsResponse.nodes of type elastic.NodesStatsNode"},
      {"list at the top", "[]", "json: cannot unmarshal array into Go value of type elastic.NodesStatsResponse"},
      {"number at the top", " 42 ", "json: cannot unmarshal number into Go value of type elastic.NodesStatsResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodesStatsResponse r;
    Error err = DecodeNodesStatsResponse(c.body, r);
    EXPECT_EQ(err.text(), c.want);
  }
}

// Covers bodies that end too early, hold more than one value or break the grammar. Such a fault
// has to be reported in the scanner's words and must leave the response empty, even when members
// before it had already been read.
TEST(DecodeNodesStats, BodyThatIsNotOneJsonValueFails) {
  // Also serves as the base of some bad bodies: without its last three characters, the node, the
  // map and the answer are all left open.
  const std::string good = Answer(R"("http": {"current_open": 1})");
  const struct {
    const char* name;
    // The text quotes the faulty byte as a character: 0x01 is spelled as an escape and 0xFF shows
    // as U+00FF. In the number 01 the zero is already complete, so the 1 after it is the character
    // at fault.
    std::string body;
    const char* want;  // the whole text, or its start when it ends in "..."
  } cases[] = {
      {"empty", "", "unexpected end of JSON input"},
      {"blank", " \n\t ", "unexpected end of JSON input"},
      {"html", "<html><body>Bad Gateway</body></html>", "invalid character '<' looking for beginning of value"},
      {"quote", "'a'", R"(invalid character '\'' looking for beginning of value)"},
      {"cut inside an object", good.substr(0, good.size() - 3), "unexpected end of JSON input"},
      {"cut inside a string", good.substr(0, 20), "unexpected end of JSON input"},
      {"a second value", good + " {}", "invalid character '{' after top-level value"},
      {"missing comma", R"({"cluster_name": "c" "nodes": {}})", "invalid character '\"' after object key:value pair"},
      {"leading zero", Answer(R"("http": {"current_open": 01})"), "invalid character '1' after object key:value pair"},
      {"bad literal", Answer(R"("http": {"current_open": nul})"), "invalid character '}' in literal null (expecting 'l')"},
      {"control character in a string", Answer("\"name\": \"a\x01\""), R"(invalid character '\x01' in string literal)"},
      {"invalid UTF-8 outside strings", Answer("\"x\": 1\xff"), "invalid character 'ÿ' after object key:value pair"},
      // Go checks the whole body before it decodes: a fault after a value of
      // the wrong kind is what is reported.
      {"fault after a wrong kind", Answer(R"("indices": [], "os": {"x": tru})"), "invalid character '}' in literal true (expecting 'e')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodesStatsResponse r;
    ASSERT_FALSE(DecodeNodesStatsResponse(good, r));  // left empty on failure below
    Error err = DecodeNodesStatsResponse(c.body, r);
    ASSERT_TRUE(err);
    std::string want = c.want;
    if (want.ends_with("...")) {
      EXPECT_TRUE(err.text().starts_with(want.substr(0, want.size() - 3))) << err.text();
    } else {
      EXPECT_EQ(err.text(), want);
    }
    // In the missing comma case the cluster name comes before the fault, so this also checks that
    // a value already read is dropped.
    EXPECT_TRUE(r.ClusterName.empty());
    EXPECT_TRUE(r.Nodes.empty());
    // Fed a byte at a time, it fails alike.
    EXPECT_EQ(DecodeInPieces(c.body, 1, r).text(), err.text());
    EXPECT_TRUE(r.Nodes.empty());
  }
}

// Go reads invalid UTF-8 and unpaired surrogate escapes in strings as U+FFFD,
// also when a string arrives in pieces.
TEST(DecodeNodesStats, InvalidTextInStringsReadsAsReplacementCharacter) {
  // The three UTF-8 bytes of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  const std::string body = "{\"cluster_name\":\"lk\xff\",\"nodes\":{\"n\xC3\":{\"name\":\"\\ud800\","
                           "\"process\":{\"open_file_descriptors\":7}}}}";
  // Once as a single piece and once byte by byte. In the second run 0xC3 ends a piece, so whether
  // it is faulty can be told only from the next one.
  for (const size_t piece : {body.size(), size_t{1}}) {
    SCOPED_TRACE(piece);
    NodesStatsResponse got;
    Error err = DecodeInPieces(body, piece, got);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(got.ClusterName, "lk" + r);
    ASSERT_EQ(got.Nodes.size(), 1u);
    EXPECT_EQ(got.Nodes[0].first, "n" + r);
    ASSERT_TRUE(OnlyNode(got).Process);
    // A plain number after the bad strings shows that the decoder has not lost its place.
    EXPECT_EQ(OnlyNode(got).Process->OpenFileDescriptors, 7);
  }
}

// An answer cut in two anywhere (inside names, strings, escapes, numbers and
// literals, kept or skipped) decodes as the whole answer, and a failing one
// fails with the same text.
TEST(DecodeNodesStats, InTwoPiecesCutAnywhere) {
  const std::string good = "{\"cluster_name\":\"l\\u00e9 \\\"k\\\"\",\"nodes\":{\"n\\u0031\":{"
                           "\"roles\":[\"data\",true,false,null,-1.5e+3],\"attributes\":{\"a\":{}},"
                           "\"os\":{\"cpu\":{\"percent\":-0,\"load_average\":{\"1m\":2.5E-1,\"5m\":null}}},"
                           "\"http\" : { \"current_open\" : 12345678901 , \"total_opened\":0 } } } }";
  // The refused number must be quoted whole, as 1.25e3, even when the cut goes through its digits.
  // The valid "x" after it checks that reading on does not change the error.
  const std::string bad = Answer(R"("http": {"current_open": 1.25e3}, "x": [1])");
  NodesStatsResponse whole;
  ASSERT_FALSE(DecodeNodesStatsResponse(good, whole));
  ASSERT_EQ(whole.ClusterName, "l\u00e9 \"k\"");
  // `whole` is used again just as a target; from here on the error text alone is needed.
  const Error badErr = DecodeNodesStatsResponse(bad, whole);
  ASSERT_EQ(badErr.text(),
            "json: cannot unmarshal number 1.25e3 into Go struct field NodesStatsNodeHTTP.nodes.http.current_open "
            "of type int64");
  // One decoder serves all the cuts, good and bad, so Begin has to clear whatever the run before
  // left behind, a failed one included.
  NodesStatsDecoder decoder;
  const auto inTwo = [&](std::string_view body, size_t cut, NodesStatsResponse& r) {
    decoder.Begin(r);
    decoder.Feed(body.substr(0, cut));
    // With the cut at the very end, substr gives an empty view, which is allowed: it throws only
    // beyond the size.
    decoder.Feed(body.substr(cut));
    return decoder.Finish();
  };
  // Both ends are included, so the first or the second piece is empty once, and feeding nothing
  // must change nothing.
  for (size_t cut = 0; cut <= good.size(); ++cut) {
    SCOPED_TRACE(cut);
    NodesStatsResponse r;
    const Error err = inTwo(good, cut, r);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(r.ClusterName, "l\u00e9 \"k\"");
    ASSERT_EQ(r.Nodes.size(), 1u);
    EXPECT_EQ(r.Nodes[0].first, "n1");
    const NodesStatsNode& n = OnlyNode(r);
    ASSERT_TRUE(n.OS && n.OS->CPU && n.OS->CPU->LoadAverage && n.HTTP);
    // 2.5E-1 is 0.25, which a double holds exactly, so a plain comparison will do.
    EXPECT_EQ((*n.OS->CPU->LoadAverage)[0], 0.25);
    // A null load average reads 0, just like a missing one.
    EXPECT_EQ((*n.OS->CPU->LoadAverage)[1], 0);
    // Too large for 32 bits, so a cut inside it also tests that all its digits are put together
    // again.
    EXPECT_EQ(n.HTTP->CurrentOpen, 12345678901);
  }
  for (size_t cut = 0; cut <= bad.size(); ++cut) {
    SCOPED_TRACE(cut);
    NodesStatsResponse r;
    EXPECT_EQ(inTwo(bad, cut, r).text(), badErr.text());
  }
}

// Whether a body is JSON is decided as the scanner decides it: on bodies
// mutated at random from a good answer, the decoder fails with the scanner's
// text exactly when the scanner refuses the body.
TEST(DecodeNodesStats, SyntaxVerdictIsTheScanners) {
  // Mixes kept and skipped members, so that a random change can hit either.
  const std::string good =
      Answer(R"("roles": ["data", 1.5e-3, true, null], "os": {"cpu": {"percent": 3, "load_average": {"1m": 0.5}}},)"
             R"( "http": {"current_open": -2, "x": "a\"\\\u00e9"}, "ingest": {"total": {"count": 1}}, "y": false)");
  // Mostly characters that mean something in JSON: punctuation, quote, backslash, blanks, digits
  // and the letters of the literals. The last two bytes are a control character and one that is
  // not valid UTF-8.
  const std::string_view alphabet = "{}[]:,\"\\ \tu0123456789.eE+-truefalsn\x01\xff";
  // The seed is fixed and the raw output is used with %, not through a standard distribution,
  // whose results may differ between libraries. A failing body therefore comes up again in the
  // next run.
  std::mt19937 rng(7);
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string body = good;
    // One to three changes for each body. Three erasures take at most 12 characters, so the body
    // cannot run empty and the % by its size stays valid.
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
      const size_t at = rng() % body.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: body[at] = c; break;
        case 1: body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        // Removes one to four characters; erase stops at the end of the string by itself.
        default: body.erase(at, 1 + rng() % 4); break;
      }
    }
    NodesStatsResponse r;
    const Error err = DecodeNodesStatsResponse(body, r);
    const Error syntax = json::CheckValid(body);
    if (syntax) {
      ++refused;
      ASSERT_EQ(err.text(), syntax.text()) << body;
    } else if (err) {
      // A body the scanner accepts may still fail, but only over the kind of a value, for example
      // when two insertions turn "percent": 3 into 3.5.
      ASSERT_TRUE(err.text().starts_with("json: cannot unmarshal")) << err.text() << "\n" << body;
    }
  }
  // Keeps the test from passing on harmless changes: more than a quarter of the 20000 bodies must
  // have been refused.
  EXPECT_GT(refused, 5000);
}

TEST(DecodeNodesStats, VeryLargeAnswer) {
  // Several megabytes of per-index statistics and a long attribute text
  // around the members that are reported.
  std::string indices = R"("indices": {)";
  for (int i = 0; i < 20000; ++i) {
    // Commas go between entries, since one after the last entry would make the body invalid JSON.
    if (i > 0) indices += ',';
    // Each entry uses the names "docs", "store" and "search", as the node's own statistics do, so
    // a decoder that lost track of depth would pick them up.
    indices += R"("index-)" + std::to_string(i) +
               R"(": {"docs": {"count": 1, "deleted": 0}, "store": {"size_in_bytes": 1234567}, "search": {"query_total": 99}})";
  }
  indices += '}';
  const std::string body = Answer(R"("attributes": {"note": ")" + std::string(1 << 20, 'x') +
                                  R"("}, "indices": {"docs": {"count": 77}, )" + indices +
                                  R"(}, "http": {"total_opened": 5})");
  // Makes sure the body really is over 3 MiB, of which the attribute text makes up one.
  ASSERT_GT(body.size(), 3u << 20);
  NodesStatsResponse r;
  Error err = DecodeNodesStatsResponse(body, r);
  ASSERT_FALSE(err) << err.text();
  const NodesStatsNode& n = OnlyNode(r);
  ASSERT_TRUE(n.Indices && n.Indices->Docs && n.HTTP);
  // The node's own count. The 20000 entries that follow each say 1 and must not overwrite it.
  EXPECT_EQ(n.Indices->Docs->Count, 77);
  EXPECT_FALSE(n.Indices->Search);  // the per-index entries are not the node's own
  EXPECT_EQ(n.HTTP->TotalOpened, 5);
  // The same thread decodes a small answer afterwards.
  ASSERT_FALSE(DecodeNodesStatsResponse(Answer(R"("http": {"total_opened": 6})"), r));
  // The node is looked up again because `n` refers to the answer that was just replaced.
  EXPECT_EQ(OnlyNode(r).HTTP->TotalOpened, 6);
}

// Runs over answers kept on disk, and is skipped rather than failed where the fixtures are not
// there.
TEST(DecodeNodesStats, EveryRecordedAnswerDecodes) {
  const auto dir = lk::testing::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no ../shared/fixtures: recorded node answers not available";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "es-nodestats")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    NodesStatsResponse r;
    Error err = DecodeNodesStatsResponse(lk::testing::ReadFile(entry.path()), r);
    ASSERT_FALSE(err) << err.text();
    EXPECT_FALSE(r.ClusterName.empty());
    const NodesStatsNode& n = OnlyNode(r);
    // Discovery, ingest and script are not asked for here; the seven sections listed must be in
    // every recorded answer.
    EXPECT_TRUE(n.Indices && n.OS && n.Process && n.JVM && n.FS && n.Transport && n.HTTP);
  }
  // Without this, a directory holding no .json files would pass unnoticed.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace lk::elastic
