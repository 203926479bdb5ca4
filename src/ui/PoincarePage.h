#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "ui/WindowPage.h"

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QCPGraph;
class QLineEdit;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "PoincareSection": the crossings of a plane, in the ion's colour, in six planes of
// coordinates and velocities. The run reports every crossing through AddCrossing.
class PoincarePage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    PoincarePage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void RedrawIfShown() override {
        if (isVisible()) Replot();
    }
    void ReadRunControls(RunControls& c) const override {
        ReadControls(c.ConditionsON, c.Z_Section, c.AxisSection, c.SectionVUnits);
    }
    void SectionCrossing(const TIon& ion, const std::array<double, 6>& point) override;
    // The run controls of the section: switch, plane position, axis and velocity units.
    void ReadControls(bool& on, std::string& position, int& axis, int& velocityUnits) const;
    // x, y, z and the three velocities interpolated to the plane.
    void AddCrossing(std::int32_t colour, const std::array<double, 6>& point);
    void Clean();
    void Replot();
    QCustomPlot* Chart(int k) { return charts_[k]; }
    int Crossings() const { return crossings_; }

private:
    Simulation& sim_;
    QCheckBox* on_ = nullptr;
    QLineEdit* position_ = nullptr;
    QComboBox* axis_ = nullptr;
    QComboBox* velocityUnits_ = nullptr;
    QCheckBox* boxes_ = nullptr;
    QCustomPlot* charts_[6] = {};
    std::map<int, QCPGraph*> graphs_[6]; // per chart, one point graph per ion colour
    int crossings_ = 0;
};

} // namespace morvik::ui
