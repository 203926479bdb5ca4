#pragma once

// A run recorded in HDF5: every sample (time; per ion position, velocity, state and region) and
// the final ions, with the model text and the seed as attributes; docs/hdf5.md is the layout.
// The file is written in single-writer/multiple-reader mode and flushed after every sample, so
// a reader can follow a running fly and a killed run leaves a file that opens, complete up to
// its last sample. Beside it an XDMF file lets ParaView show the ions over time.
//
// Built only when the HDF5 library is found (MORVIK_HAVE_HDF5); otherwise Open reports that.

#include <filesystem>
#include <memory>
#include <string>

namespace morvik {

class Simulation;

class H5Recorder {
public:
    H5Recorder();
    ~H5Recorder();
    H5Recorder(const H5Recorder&) = delete;
    H5Recorder& operator=(const H5Recorder&) = delete;

    static bool Available();

    // Creates the file for the ions of the store (their number is fixed for the run). False
    // with `error` when it cannot be written.
    bool Open(const std::filesystem::path& path, const Simulation& sim, std::string& error);
    bool IsOpen() const;
    // Appends one sample of every ion and flushes.
    bool Sample(const Simulation& sim, std::string& error);
    // Writes the final ions and the XDMF sidecar and closes the file.
    bool Finish(const Simulation& sim, std::string& error);

private:
    struct File;
    std::unique_ptr<File> file_;
};

} // namespace morvik
