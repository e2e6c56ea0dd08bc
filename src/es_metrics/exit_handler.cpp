/*
 * Builds the shutdown sequence, which stops producers before closing the queues they feed.
 */
#include "es_metrics/exit_handler.h"

#include "core/task.h"

namespace lk::es_metrics {

agents::signals::ExitHandler MakeExitHandler(Queues queues, TickerSource tickerSource) {
  return [queues, tickerSource](int, agents::signals::ProgressMarker& progress) {
    // The sniffer link winds down beside the other steps.
    Signal severed;
    Go("severSniffer", [link = queues.sniffer->Get(), severed] {
      if (link) {
        link->exitRequest.close();
        link->exitCompleted.recv();
      }
      // Closed even when no link was ever opened, so the wait for it below cannot hang.
      severed.close();
    });

    const std::shared_ptr<polytick::Ticker> ticker = tickerSource();
    if (ticker) {
      progress.Set([ticker] { return ticker->String(); });
      ticker->Stop();
    }
    queues.dbExitRequest.close();
    // Subscribers may still be sending samples; the metric queue is closed only once they are
    // gone.
    if (ticker) ticker->FinishCh().recv();

    queues.metrics.close();
    progress.Set("sendToAggrExited");
    queues.senderExited.recv();

    progress.Set("connectionSevered");
    severed.recv();
    // Follows the link's end because the link fills this queue.
    queues.querySamples.close();

    progress.Set("exitedConnectToDB");
    queues.connectFinished.recv();
    return true;
  };
}

}  // namespace lk::es_metrics
