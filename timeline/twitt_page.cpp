#include "twitt_page.h"

#include "dorv_error.h"

// Placeholder until the reader lands.
struct TwittPage::Private
{
};
TwittPage::TwittPage(const QString&) : d(std::make_unique<Private>()) {}
TwittPage::~TwittPage() = default;
bool TwittPage::next(TTwittItem&) { return false; }
