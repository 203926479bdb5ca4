#pragma once

#include <string>
#include <string_view>

#include "core/ParameterRows.h"

namespace morvik {

class Simulation;
class TCSection;

// Why the cross-section dialog refuses a value of a row, or an empty text when it takes it: the
// rows below and the dialog's edits check a value the same way.
std::string CrossSectionValueProblem(const TCSection& cs, std::string_view row, double value);

// The parameter grid's view of one cross-section item (slot 1..Count): its description and
// model, the parameters of its model (the dialog's page of that model) and the buffer gas and
// speed range its tables and curves are made for. A refused edit is reported as the dialog
// reports it and leaves the item unchanged; an accepted one gives the item the tables for the
// work bench's gas at once, as the dialog's "Apply" does, since ions may fly on before a reset.
class CrossSectionEditor : public ParameterEditable {
public:
    CrossSectionEditor(Simulation& sim, int slot) : sim_(sim), slot_(slot) {}
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;

private:
    EditResult Refuse(std::string_view problem) const;
    void Prepare(TCSection& cs) const;
    Simulation& sim_;
    int slot_;
};

} // namespace morvik
