#pragma once

// The order of LIST and NLST: which entries of a listing they show, and in which order.

#include <cstdint>
#include <vector>

#include "service/ftp/list_output.h"

namespace corvane {

// The indexes of the entries LIST and NLST show ("." and ".." only with all), in name order:
// names beginning with "." first ("." then ".."), then the locale's collation (LC_COLLATE),
// case-sensitive. Only the indexes are sorted, never lines; a large listing is sorted on two
// threads.
std::vector<std::uint32_t> NameOrder(const TListOutput& listing, bool all);

}  // namespace corvane
