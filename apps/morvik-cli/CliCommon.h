#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>
#include <string_view>

#include "core/Messages.h"
#include "core/text/LineGrammar.h"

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

// Numbers on the command line obey the rule of numbers in files: decimal, finite, in range
// ("nan", "inf", "0x10" and "1e400" are refused, as TryParseDouble refuses them). Applied to
// every floating-point option of `app` and its subcommands once they are all declared.
inline void CheckNumberOptions(CLI::App& app) {
    for (CLI::Option* option : app.get_options()) {
        if (option->get_type_name() != "FLOAT") continue;
        option->check(CLI::Validator(
            [](std::string& text) {
                double value = 0;
                return TryParseDouble(text, value) ? std::string()
                                                   : "wants a finite decimal number, not " + text;
            },
            "NUMBER"));
    }
    for (CLI::App* sub : app.get_subcommands({}))
        CheckNumberOptions(*sub);
}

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
