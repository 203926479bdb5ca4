#pragma once

#include <memory>

#include "analysis/Glbo.h"
#include "analysis/Optimiser.h"
#include "ui/StudyPage.h"

class QCPGraph;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace morvik::ui {

// "Optimise": the amplitudes of the signals flagged Optimize tuned by the downhill simplex
// method so that a score read from the ion statistics becomes as low as it gets, either from
// the present amplitudes or from every node of a grid of starts (GLBO).
class OptimisePage : public StudyPage {
    Q_OBJECT
public:
    OptimisePage(Simulation& sim, QWidget* parent = nullptr);
    ~OptimisePage() override;
    void ModelLoaded() override {
        RefreshSignals();
        RefreshLimits();
    }

    // "Start Optimizer"; false when the settings were refused or no signal is optimised.
    bool Start();
    // "Continue NSteps"; false when refused or there is nothing to continue.
    bool Continue();
    // The optimised signals get the amplitudes they had before the start.
    void ResetAmplitudes();
    // "START" of the grid of starts; false when refused.
    bool StartGlbo();
    // Refills the limits grid with one row per optimised signal, keeping rows still matching.
    void RefreshLimits();
    bool SaveGlbo(const QString& path);
    bool LoadGlbo(const QString& path);

    const SignalOptimiser& Optimiser() const;
    const GlboSearch& Search() const { return search_; }
    QCustomPlot& Chart() { return *chart_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    class Client;
    class Watcher;
    friend class Client;
    friend class Watcher;

    bool ReadSettings();
    bool ReadLimits(bool report);
    void PrepareChart();
    void AddUpdate(int update, double value, std::span<const double> x);
    void ShowSimplex(const std::vector<std::vector<double>>& vertices);
    void ShowGlboNodes();
    void AfterOptimiser();

    std::unique_ptr<Watcher> watcher_;
    std::unique_ptr<Client> client_;
    GlboSearch search_;
    QPlainTextEdit* log_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* continue_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* glboStart_ = nullptr;
    QListWidget* signalList_ = nullptr;
    QTableWidget* simplex_ = nullptr;
    QTableWidget* limits_ = nullptr;
    QTableWidget* current_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QCustomPlot* histogram_ = nullptr;
};

} // namespace morvik::ui
