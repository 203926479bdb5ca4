/*
 * Records a run's ions into an HDF5 file that a reader can open while it is still being written,
 * and writes an XDMF description of it alongside. Open creates the file with the model text, seed
 * and ion count as attributes. It lays out five datasets under "samples" whose first dimension
 * grows by one row for each Sample call, then starts single-writer mode. Finish leaves that mode
 * by closing and reopening the file, adds a "final" group of per-ion arrays, and writes the ".xmf"
 * file. Calls go Open, then any number of Sample, then Finish. All HDF5 handles live in File,
 * whose destructor closes those still open. Builds without HDF5 keep the same methods but report
 * that recording is unavailable.
 */
#include "workbench/H5Recorder.h"

#include <cstdint>
#include <vector>

#include "core/Version.h"
#include "core/text/Format.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "workbench/WorkBenchFile.h"

#ifdef MORVIK_HAVE_HDF5
#include <hdf5.h>
#endif

namespace morvik {

#ifdef MORVIK_HAVE_HDF5

namespace {

// Samples per chunk along time: small enough that a flush writes little, large enough that a
// long run is not millions of chunks.
constexpr hsize_t kChunkSamples = 16;

// The first dimension starts at 0 rows and may grow without limit; the other dimensions keep their
// given sizes. For 1000 ions, a position chunk holds 16 × 1000 × 3 doubles, which is 384000 bytes
// before compression at deflate level 4.
hid_t CreateExtendible(hid_t group, const char* name, hid_t type, int rank, const hsize_t* dims) {
    std::vector<hsize_t> start(dims, dims + rank), max(dims, dims + rank), chunk(dims, dims + rank);
    start[0] = 0;
    max[0] = H5S_UNLIMITED;
    chunk[0] = kChunkSamples;
    const hid_t space = H5Screate_simple(rank, start.data(), max.data());
    const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(props, rank, chunk.data());
    H5Pset_deflate(props, 4);
    const hid_t set = H5Dcreate2(group, name, type, space, H5P_DEFAULT, props, H5P_DEFAULT);
    H5Pclose(props);
    H5Sclose(space);
    return set;
}

// Appends one row (all but the first dimension given by `dims`) to an extendible dataset.
bool Append(hid_t set, hid_t type, int rank, const hsize_t* dims, hsize_t row, const void* data) {
    // `dims` supplies the fixed dimensions; its first entry is replaced by the new row count and
    // by a count of 1.
    std::vector<hsize_t> size(dims, dims + rank), start(static_cast<std::size_t>(rank), 0),
        count(dims, dims + rank);
    // Writing row 5 grows the dataset to 6 rows and then selects only index 5 along time.
    size[0] = row + 1;
    if (H5Dset_extent(set, size.data()) < 0) return false;
    const hid_t file = H5Dget_space(set);
    start[0] = row;
    count[0] = 1;
    H5Sselect_hyperslab(file, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr);
    // The memory side is a single row with the same shape as the selected slab.
    const hid_t memory = H5Screate_simple(rank, count.data(), nullptr);
    const herr_t status = H5Dwrite(set, type, memory, file, H5P_DEFAULT, data);
    H5Sclose(memory);
    H5Sclose(file);
    return status >= 0;
}

// Variable-length UTF-8, which h5py reads as str.
void TextAttribute(hid_t object, const char* name, const std::string& text) {
    // A variable-length string is written as a pointer to its characters, which is why H5Awrite is
    // given `&data`.
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    const char* data = text.c_str();
    H5Awrite(attr, type, &data);
    H5Aclose(attr);
    H5Sclose(space);
    H5Tclose(type);
}

// `value` is written through its address, so T must match the size of the given HDF5 type.
template <typename T> void NumberAttribute(hid_t object, const char* name, hid_t type, T value) {
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attr, type, &value);
    H5Aclose(attr);
    H5Sclose(space);
}

// Fixed-size, unchunked dataset, written whole in one call; used for the final arrays, whose size
// is known.
void WriteArray(hid_t group, const char* name, hid_t type, int rank, const hsize_t* dims,
                const void* data) {
    const hid_t space = H5Screate_simple(rank, dims, nullptr);
    const hid_t set = H5Dcreate2(group, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
    H5Dclose(set);
    H5Sclose(space);
}

} // namespace

struct H5Recorder::File {
    std::filesystem::path path;
    // -1 marks a handle that is not open, and the destructor skips it.
    hid_t file = -1, samples = -1;
    hid_t time = -1, position = -1, velocity = -1, state = -1, region = -1;
    // `ions` is fixed at Open and sizes every row. `rows` counts the samples fully written and is
    // the index the next sample goes to.
    hsize_t ions = 0, rows = 0;
    // Time of each written sample, kept for the sidecar's Time entries.
    std::vector<double> times;

    // Datasets are closed first, then the group and the file, so that every handle still open is
    // released when a File is discarded.
    ~File() {
        for (hid_t set : {time, position, velocity, state, region})
            if (set >= 0) H5Dclose(set);
        if (samples >= 0) H5Gclose(samples);
        if (file >= 0) H5Fclose(file);
    }
};

H5Recorder::H5Recorder() = default;
H5Recorder::~H5Recorder() = default;
bool H5Recorder::Available() {
    return true;
}
bool H5Recorder::IsOpen() const {
    return file_ != nullptr;
}

bool H5Recorder::Open(const std::filesystem::path& path, const Simulation& sim,
                      std::string& error) {
    // Any previous recording is dropped first, so a failed Open leaves the recorder closed.
    file_.reset();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // failures are reported here, not printed
    auto f = std::make_unique<File>();
    f->path = path;
    // A negative ion count becomes 0. This count sizes every dataset for the whole life of the
    // file.
    f->ions = static_cast<hsize_t>(std::max(0, sim.run.TotalIons));
    // The newest format is what lets a reader open the file while (or after) it is written.
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    // H5F_ACC_TRUNC replaces any existing file at this path.
    f->file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
    H5Pclose(access);
    if (f->file < 0) {
        error = "cannot create the HDF5 file " + path.string();
        // Returning here destroys `f`, whose destructor closes whatever was already created.
        return false;
    }
    TextAttribute(f->file, "model", WriteWorkBenchText(sim));
    TextAttribute(f->file, "model_file", sim.workbench.File.string());
    TextAttribute(f->file, "morvik_version", MORVIK_VERSION);
    NumberAttribute(f->file, "seed", H5T_NATIVE_UINT64,
                    static_cast<std::uint64_t>(sim.random.Seed()));
    NumberAttribute(f->file, "ion_count", H5T_NATIVE_UINT64, static_cast<std::uint64_t>(f->ions));
    f->samples = H5Gcreate2(f->file, "samples", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // The first entry of each shape is replaced inside CreateExtendible; `vec` is (samples, ions,
    // 3) and `scalar` is (samples, ions).
    const hsize_t one[1] = {1}, vec[3] = {1, f->ions, 3}, scalar[2] = {1, f->ions};
    f->time = CreateExtendible(f->samples, "time", H5T_NATIVE_DOUBLE, 1, one);
    f->position = CreateExtendible(f->samples, "position", H5T_NATIVE_DOUBLE, 3, vec);
    f->velocity = CreateExtendible(f->samples, "velocity", H5T_NATIVE_DOUBLE, 3, vec);
    f->state = CreateExtendible(f->samples, "state", H5T_NATIVE_UINT8, 2, scalar);
    f->region = CreateExtendible(f->samples, "region", H5T_NATIVE_INT32, 2, scalar);
    TextAttribute(f->time, "unit", "us");
    TextAttribute(f->position, "unit", "mm");
    TextAttribute(f->velocity, "unit", "mm/us");
    // Single-writer mode starts only after every dataset exists, because no new objects may be
    // created once it is on.
    if (f->time < 0 || f->position < 0 || f->velocity < 0 || f->state < 0 || f->region < 0 ||
        H5Fstart_swmr_write(f->file) < 0) {
        error = "cannot lay out the HDF5 file " + path.string();
        return false;
    }
    file_ = std::move(f);
    return true;
}

bool H5Recorder::Sample(const Simulation& sim, std::string& error) {
    if (!file_) return false;
    File& f = *file_;
    const auto& store = sim.IonStore();
    // Only ions present in both are copied. With 100 recorded and 80 in the store, ions 80 to 99
    // are written as zeros; with 120 in the store, the last 20 are left out.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(f.ions), store.size());
    std::vector<double> position(3 * f.ions, 0.0), velocity(3 * f.ions, 0.0);
    std::vector<std::uint8_t> state(f.ions, 0);
    std::vector<std::int32_t> region(f.ions, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const TIon& ion = store[i];
        for (int k = 0; k < 3; ++k) {
            // State[1..3] hold the position and State[4..6] the velocity, matching the units set
            // on the datasets.
            position[3 * i + static_cast<std::size_t>(k)] = ion.State[1 + k];
            velocity[3 * i + static_cast<std::size_t>(k)] = ion.State[4 + k];
        }
        state[i] = ion.IonState;
        region[i] = ion.Region;
    }
    const double t = sim.run.SimTime;
    const hsize_t one[1] = {1}, vec[3] = {1, f.ions, 3}, scalar[2] = {1, f.ions};
    // The chain stops at the first failing write. The flush makes the sample visible to a reader
    // of the open file.
    const bool ok = Append(f.time, H5T_NATIVE_DOUBLE, 1, one, f.rows, &t) &&
                    Append(f.position, H5T_NATIVE_DOUBLE, 3, vec, f.rows, position.data()) &&
                    Append(f.velocity, H5T_NATIVE_DOUBLE, 3, vec, f.rows, velocity.data()) &&
                    Append(f.state, H5T_NATIVE_UINT8, 2, scalar, f.rows, state.data()) &&
                    Append(f.region, H5T_NATIVE_INT32, 2, scalar, f.rows, region.data()) &&
                    H5Fflush(f.file, H5F_SCOPE_GLOBAL) >= 0;
    if (!ok) {
        error = "writing a sample to " + f.path.string() + " failed (is the disk full?)";
        return false;
    }
    // `rows` and `times` advance only after every write and the flush have succeeded.
    ++f.rows;
    f.times.push_back(t);
    return true;
}

bool H5Recorder::Finish(const Simulation& sim, std::string& error) {
    if (!file_) return false;
    File& f = *file_;
    const auto& store = sim.IonStore();
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(f.ions), store.size());
    // Single-writer mode adds no objects: the file is closed and reopened for the final ions.
    for (hid_t* set : {&f.time, &f.position, &f.velocity, &f.state, &f.region}) {
        // Each closed handle is set to -1 so that the destructor does not close it again.
        H5Dclose(*set);
        *set = -1;
    }
    H5Gclose(f.samples);
    f.samples = -1;
    H5Fclose(f.file);
    // The file is reopened read-write without single-writer mode, which is what lets the new group
    // be added.
    f.file = H5Fopen(f.path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (f.file < 0) {
        error = "cannot reopen " + f.path.string();
        // At this point every handle is already -1, so the reset closes nothing more.
        file_.reset();
        return false;
    }
    const hid_t final = H5Gcreate2(f.file, "final", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // `state7` holds the 7 State values of each ion, in the column order given by the
    // "ion_state_columns" attribute.
    std::vector<double> mass(n), charge(n), state7(7 * n);
    std::vector<std::uint8_t> state(n);
    std::vector<std::int32_t> region(n);
    for (std::size_t i = 0; i < n; ++i) {
        mass[i] = store[i].Mass;
        charge[i] = store[i].Charge;
        for (int k = 0; k < 7; ++k)
            state7[7 * i + static_cast<std::size_t>(k)] =
                store[i].State[static_cast<std::size_t>(k)];
        state[i] = store[i].IonState;
        region[i] = store[i].Region;
    }
    const hsize_t count[1] = {n}, seven[2] = {n, 7};
    WriteArray(final, "mass", H5T_NATIVE_DOUBLE, 1, count, mass.data());
    WriteArray(final, "charge", H5T_NATIVE_DOUBLE, 1, count, charge.data());
    WriteArray(final, "ion_state", H5T_NATIVE_DOUBLE, 2, seven, state7.data());
    WriteArray(final, "state", H5T_NATIVE_UINT8, 1, count, state.data());
    WriteArray(final, "region", H5T_NATIVE_INT32, 1, count, region.data());
    TextAttribute(final, "mass_unit", "kg");
    TextAttribute(final, "charge_unit", "C");
    TextAttribute(final, "ion_state_columns", "t [us], x, y, z [mm], vx, vy, vz [mm/us]");
    H5Gclose(final);
    // The file's handle is cleared whether or not the close succeeded; the result is kept for the
    // return value.
    const bool closed = H5Fclose(f.file) >= 0;
    f.file = -1;

    // The XDMF sidecar: one grid of points per sample, read from the HDF5 file, with the
    // velocity, state and region of every ion as its point data, so that ParaView colours the
    // ions by them.
    TextWriter x;
    // The sidecar names the HDF5 file without a folder, so the two files must stay side by side.
    const std::string h5 = f.path.filename().string();
    const auto rows = static_cast<long long>(f.rows), ions = static_cast<long long>(f.ions);
    // Sample s of a dataset of (S, N) or (S, N, 3) values.
    const auto slab = [&](const std::string& indent, long long s, bool vector,
                          std::string_view type, std::string_view dataset) {
        // A vector dataset has a trailing dimension of 3; a scalar dataset has none.
        const std::string tail = vector ? " 3" : "";
        x.Line(indent + FormatText("<DataItem ItemType=\"HyperSlab\" Dimensions=\"%d%s\" "
                                   "Type=\"HyperSlab\">",
                                   ions, tail));
        // The three rows of the hyperslab are start, stride and count. For sample 2 of 100 ions:
        // "2 0 0", "1 1 1", "1 100 3" for vectors, or "2 0", "1 1", "1 100" for scalars.
        x.Line(indent + (vector ? FormatText(" <DataItem Dimensions=\"3 3\" Format=\"XML\">%d 0 "
                                             "0 1 1 1 1 %d 3</DataItem>",
                                             s, ions)
                                : FormatText(" <DataItem Dimensions=\"3 2\" Format=\"XML\">%d 0 1 "
                                             "1 1 %d</DataItem>",
                                             s, ions)));
        // This is the whole source dataset, of shape (rows, ions) plus 3 for vectors, read from
        // the HDF5 file by path.
        x.Line(indent + FormatText(" <DataItem Dimensions=\"%d %d%s\" %s Format=\"HDF\">%s:%s"
                                   "</DataItem>",
                                   rows, ions, tail, std::string(type), h5, std::string(dataset)));
        x.Line(indent + "</DataItem>");
    };
    const auto attribute = [&](long long s, std::string_view name, bool vector,
                               std::string_view type, std::string_view dataset) {
        x.Line(FormatText("    <Attribute Name=\"%s\" AttributeType=\"%s\" Center=\"Node\">",
                          std::string(name), vector ? "Vector" : "Scalar"));
        slab("     ", s, vector, type, dataset);
        x.Line("    </Attribute>");
    };
    constexpr std::string_view kDouble = "NumberType=\"Float\" Precision=\"8\"";
    x.Line("<?xml version=\"1.0\" ?>");
    x.Line("<Xdmf Version=\"3.0\">");
    x.Line(" <Domain>");
    x.Line("  <Grid Name=\"ions\" GridType=\"Collection\" CollectionType=\"Temporal\">");
    // Each sample becomes one grid of `ions` points at its recorded time. With no samples, the
    // temporal collection is empty.
    for (long long s = 0; s < rows; ++s) {
        x.Line(FormatText("   <Grid Name=\"sample %d\" GridType=\"Uniform\">", s));
        x.Line(FormatText("    <Time Value=\"%.17g\"/>", f.times[static_cast<std::size_t>(s)]));
        x.Line(FormatText("    <Topology TopologyType=\"Polyvertex\" NumberOfElements=\"%d\"/>",
                          ions));
        x.Line("    <Geometry GeometryType=\"XYZ\">");
        slab("     ", s, true, kDouble, "/samples/position");
        x.Line("    </Geometry>");
        attribute(s, "velocity", true, kDouble, "/samples/velocity");
        attribute(s, "state", false, "NumberType=\"UChar\" Precision=\"1\"", "/samples/state");
        attribute(s, "region", false, "NumberType=\"Int\" Precision=\"4\"", "/samples/region");
        x.Line("   </Grid>");
    }
    x.Line("  </Grid>");
    x.Line(" </Domain>");
    x.Line("</Xdmf>");
    std::filesystem::path xmf = f.path;
    // The sidecar keeps the HDF5 file's stem and takes the ".xmf" extension.
    xmf.replace_extension(".xmf");
    const bool sidecar = x.Save(xmf, error);
    // The recorder is closed even if the sidecar could not be written.
    file_.reset();
    // A failed close overrides any message from saving the sidecar; the result is true only if
    // both the close and the save succeeded.
    if (!closed) error = "closing " + h5 + " failed";
    return closed && sidecar;
}

#else

// Without HDF5 the recorder holds nothing. Available and IsOpen report false, Open explains why,
// and Sample and Finish do nothing and return false.
struct H5Recorder::File {};
H5Recorder::H5Recorder() = default;
H5Recorder::~H5Recorder() = default;
bool H5Recorder::Available() {
    return false;
}
bool H5Recorder::IsOpen() const {
    return false;
}
bool H5Recorder::Open(const std::filesystem::path&, const Simulation&, std::string& error) {
    error = "this Morvik was built without HDF5 (install libhdf5-dev and build again)";
    return false;
}
bool H5Recorder::Sample(const Simulation&, std::string&) {
    return false;
}
bool H5Recorder::Finish(const Simulation&, std::string&) {
    return false;
}

#endif

} // namespace morvik
