/*
 * Builds a FaultPlan by chained calls: the constructor sets the kind, each setter changes one
 * field and returns the same object, and the conversion at the end hands over a copy. Fields not
 * named keep the defaults of FaultPlan.
 */
#pragma once

#include "timeline-service/server/timeline_service.h"

// A fault plan of the stand-in service that reads as a sentence:
//   service.set_fault(fault(Fault::Slow).on_page(2).times(1).delay_ms(1500));
class fault
{
public:
    explicit fault(TimelineService::Fault kind) { m_plan.kind = kind; }

    fault& times(int count)
    {
        m_plan.count = count;
        return *this;
    }
    fault& on_page(int page)
    {
        m_plan.page = page;
        return *this;
    }
    fault& status(int code)
    {
        m_plan.status = code;
        return *this;
    }
    fault& delay_ms(int ms)
    {
        m_plan.delay_ms = ms;
        return *this;
    }
    operator TimelineService::FaultPlan() const { return m_plan; }

private:
    TimelineService::FaultPlan m_plan;
};
