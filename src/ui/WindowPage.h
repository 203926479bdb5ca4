#pragma once

// A page of the main window as the window sees it: the moments of a model's life it is told of,
// and the run it may drive. Every hook does nothing unless the page overrides it, so a page
// takes only what it needs. The pages are listed once, in WindowPages.cpp; the main window
// creates them from that table and loops over them at each moment.

#include <QString>
#include <array>
#include <functional>
#include <span>

#include "run/FlyLoop.h"

class QWidget;

namespace morvik {
class ControlStore;
struct Selection;
struct SectionOptions;
class Simulation;
struct TIon;
} // namespace morvik

namespace morvik::ui {

// What a page may ask of the window that holds it.
class PageHost {
public:
    virtual ~PageHost() = default;
    // The run controls of the Fly page as they stand.
    virtual RunControls CurrentRunControls() const = 0;
    // The window's own observer of runs (section view, charts), for the runs a page drives.
    virtual FlyObserver& RunObserver() = 0;
    // A page's runs started or ended: the window locks its controls meanwhile.
    virtual void PageRunning(bool running) = 0;
    // What the section view shows (variable, DC only, selected fields).
    virtual const SectionOptions& ViewOptions() const = 0;
};

class WindowPage {
public:
    virtual ~WindowPage() = default;
    virtual QWidget* Widget() = 0;

    // A model was loaded: refill lists of signals, regions, limits.
    virtual void ModelLoaded() {}
    // The simulation was reset: forget what the last run collected.
    virtual void Reset() {}
    // A run reached a sample: collect from the ion store.
    virtual void Sampled() {}
    // Redraw if in view; pages out of view catch up when shown.
    virtual void RedrawIfShown() {}
    virtual void RunFinished() {}
    // A run is going (the window's own, or a page's): edits that would change it are locked.
    virtual void LockWhileRunning(bool locked) {}
    // Whether the page drives runs of its own now, and the request to stop them.
    virtual bool Running() const { return false; }
    virtual void Stop() {}

    // The tree's selection changed.
    virtual void SelectionChanged(const Selection&) {}
    // The page's share of the run controls (the Poincaré section's conditions).
    virtual void ReadRunControls(RunControls&) const {}
    // The page's share of the window state beyond its named controls (a chart's hand-set axis
    // limits), written into the work bench's settings on save and read back after a load.
    virtual void StoreState(ControlStore&) const {}
    // An ion crossed the section plane during a run.
    virtual void SectionCrossing(const TIon&, const std::array<double, 6>&) {}
};

// Where a page sits: among the Fly page's tabs beside the section view, or on the window's tabs.
enum class PageTabs { Fly, Main };

// One row of the page table.
struct WindowPageKind {
    const char* tab; // the tab's caption
    PageTabs tabs;
    WindowPage* (*create)(Simulation& sim, PageHost& host, QWidget* parent);
};

// Every page, in the order of the tabs.
std::span<const WindowPageKind> WindowPages();

} // namespace morvik::ui
