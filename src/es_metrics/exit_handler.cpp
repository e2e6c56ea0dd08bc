#include "es_metrics/exit_handler.h"

namespace lk::es_metrics {

agents::signals::ExitHandler MakeExitHandler(Queues queues, TickerSource tickerSource) {
  return [queues, tickerSource](int, agents::signals::ProgressMarker& progress) {
    // No sniffer link is open yet in this agent, so it counts as severed.
    Signal severed;
    severed.close();

    const std::shared_ptr<polytick::Ticker> ticker = tickerSource();
    if (ticker) {
      progress.Set([ticker] { return ticker->String(); });
      ticker->Stop();
    }
    queues.dbExitRequest.close();
    if (ticker) ticker->FinishCh().recv();

    queues.metrics.close();
    progress.Set("sendToAggrExited");
    queues.senderExited.recv();

    progress.Set("connectionSevered");
    severed.recv();

    progress.Set("exitedConnectToDB");
    queues.connectFinished.recv();
    return true;
  };
}

}  // namespace lk::es_metrics
