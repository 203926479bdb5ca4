/*
 * Gives a default-constructed Cluster, leaving argc and argv untouched.
 */
#include "Cluster.h"

namespace morvik::cli {

std::unique_ptr<Cluster> StartCluster(int&, char**&) {
    return std::make_unique<Cluster>();
}

} // namespace morvik::cli
