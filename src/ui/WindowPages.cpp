// The window's pages, in the order of their tabs: the one list the main window builds from.
// Adding a page: write its class (a QWidget and a WindowPage, one header and one source file),
// give it a row here and its test under tests/ui/.
#include <QObject>

#include "ui/AcceptancePage.h"
#include "ui/FocusPage.h"
#include "ui/HistogramPage.h"
#include "ui/ImageChargePage.h"
#include "ui/OptimisePage.h"
#include "ui/PhaseSpacePage.h"
#include "ui/PoincarePage.h"
#include "ui/PotentialPreviewPage.h"
#include "ui/RmsStatisticsPage.h"
#include "ui/SamplingPage.h"
#include "ui/Scan1DPage.h"
#include "ui/Scan2DPage.h"
#include "ui/SignalPreviewPage.h"
#include "ui/SplatStatisticsPage.h"
#include "ui/WindowPage.h"

namespace morvik::ui {

namespace {

template <class Page> WindowPage* Plain(Simulation& sim, PageHost&, QWidget* parent) {
    return new Page(sim, parent);
}

// A page that drives runs: it reads the Fly page's run controls, shows its runs through the
// window's observer and has the window locked while they go.
template <class Page> WindowPage* Driving(Simulation& sim, PageHost& host, QWidget* parent) {
    auto* page = new Page(sim, parent);
    page->SetRunControlsSource([&host] { return host.CurrentRunControls(); });
    page->SetRunObserver(&host.RunObserver());
    QObject::connect(page, &Page::RunningChanged, page,
                     [&host](bool running) { host.PageRunning(running); });
    return page;
}

template <class Page> WindowPage* Locking(Simulation& sim, PageHost& host, QWidget* parent) {
    auto* page = new Page(sim, parent);
    QObject::connect(page, &Page::RunningChanged, page,
                     [&host](bool running) { host.PageRunning(running); });
    return page;
}

WindowPage* PotentialPreview(Simulation& sim, PageHost& host, QWidget* parent) {
    auto* page = new PotentialPreviewPage(sim, parent);
    page->SetViewOptionsSource([&host]() -> const SectionOptions& { return host.ViewOptions(); });
    return page;
}

constexpr WindowPageKind kPages[] = {
    {"PhaseSpace", PageTabs::Fly, &Plain<PhaseSpacePage>},
    {"Hystograms", PageTabs::Fly, &Plain<HistogramPage>},
    {"SplatStatistics", PageTabs::Fly, &Plain<SplatStatisticsPage>},
    {"RMSstatistics", PageTabs::Fly, &Plain<RmsStatisticsPage>},
    {"PoincareSection", PageTabs::Fly, &Plain<PoincarePage>},
    {"Acceptance", PageTabs::Fly, &Driving<AcceptancePage>},
    {"ImageCharge", PageTabs::Fly, &Plain<ImageChargePage>},
    {"Sampling", PageTabs::Main, &Locking<SamplingPage>},
    {"Signal Preview", PageTabs::Main, &Plain<SignalPreviewPage>},
    {"Potential Preview", PageTabs::Main, &PotentialPreview},
    {"Scan1D", PageTabs::Main, &Driving<Scan1DPage>},
    {"Scan2D", PageTabs::Main, &Driving<Scan2DPage>},
    {"Focus", PageTabs::Main, &Driving<FocusPage>},
    {"Optimise", PageTabs::Main, &Driving<OptimisePage>},
};

} // namespace

std::span<const WindowPageKind> WindowPages() {
    return kPages;
}

} // namespace morvik::ui
