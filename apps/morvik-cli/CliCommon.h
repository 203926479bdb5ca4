#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string_view>

#include "core/Messages.h"

namespace morvik::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitUsage = 2;

// Which error messages are repairs is decided where they are raised (Messages::ShowRepair);
// this text tells the user which ones they are today.
inline constexpr const char* kRepairsHelp =
    "Repairs are error messages about a model that Morvik mends by design and then runs: a "
    "region priority (Order) above the number of regions or not above zero, or shared by two "
    "regions (\"... priority index will be set to N\"). They are written as \"Error (repair): "
    "...\" and do not stop a run; every other error does. Warnings and information (\"Number "
    "of ions will be reduced to ...\", \"Reference is removed\") never stop a run.";

inline void AddStrictFlag(CLI::App* cmd, bool& strict) {
    cmd->add_flag("--strict", strict,
                  "Make every error message fatal (exit 1), repairs of the model and a work "
                  "bench cut short included");
}

// Reports to standard error, counting errors: an error while loading makes the load count as
// failed, so a script never mistakes a half-read model for the real one. A repair counts as an
// error only when strict.
class ErrorCounter : public StreamMessages {
public:
    ErrorCounter(std::ostream& out, bool strict) : StreamMessages(out), strict_(strict) {}
    int errors = 0;
    int repairs = 0;

protected:
    void Reported(MessageLevel level, std::string_view text) override {
        if (level == MessageLevel::Error) ++(ReportingRepair() && !strict_ ? repairs : errors);
        if (level == MessageLevel::Warning && ReportingDamage() && strict_) ++errors;
        StreamMessages::Reported(level, text);
    }

private:
    bool strict_;
};

} // namespace morvik::cli
