#pragma once

#include <string>

namespace shiye::desktop {

// The query the page will put back into its search field from the state it
// handed over before its window process ended (see the page's
// state/keptText.ts for the shape), or empty when the page will not be on
// the search field: nothing kept, another view, an entry open, a text of
// another shape. The stand-in shows it until the page takes over.
std::string kept_search_query(const std::string& page_state);

}  // namespace shiye::desktop
