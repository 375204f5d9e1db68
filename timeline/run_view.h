#pragma once

#include "timeline/run_outcome.h"
#include "timeline/run_progress.h"

#include <QString>

// What an archive run may do to the window. The window carries out every call on the UI thread in
// the order the run makes them; tests record them.
class RunView
{
public:
    virtual ~RunView() = default;
    virtual void add_log(const QString& msg) = 0; // time-stamped when called
    virtual void add_text_line(const QString& text) = 0;
    virtual void set_counter(const QString& caption) = 0;
    virtual void dorv_disable() = 0;
    virtual void dorv_enable() = 0;
    virtual void set_busy(bool busy) = 0;
    virtual QString user_name() = 0;   // the user name as typed when the run was started
    virtual bool get_duplicates() = 0; // "Get Duplicat data" at the moment of asking
    // How far the run is, at the start and the end of each page; a view without a place for it
    // leaves it.
    virtual void set_progress(const RunProgress& progress) { Q_UNUSED(progress) }
    // The run's counts after each page read and each post stored, for a view that shows progress.
    virtual void counts_changed(const RunCounts& /*counts*/) {}
};
