/*
 * Runs this process's share of a study: Begin, then Next and Done in turn until no index is left
 * or stop() holds, then Finish.
 */
#include "analysis/RunDistributor.h"

namespace morvik {

void DistributeRuns(RunDistributor* runs, long long count,
                    const std::function<RunRecord(long long)>& run,
                    const RunDistributor::Take& take, const std::function<bool()>& stop) {
    SequentialRuns here;
    RunDistributor& d = runs ? *runs : here;
    d.Begin(count, take);
    for (;;) {
        if (stop && stop()) break;
        const long long k = d.Next();
        if (k < 0) break;
        d.Done(k, run(k));
    }
    d.Finish();
}

} // namespace morvik
