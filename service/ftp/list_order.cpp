#include "service/ftp/list_order.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/helper_thread.h"

namespace corvane {
namespace {

// 0 for ".", 1 for "..", 2 for other names beginning with ".", 3 for the rest.
int NameGroup(std::string_view name) {
  if (name == ".") return 0;
  if (name == "..") return 1;
  return (!name.empty() && name.front() == '.') ? 2 : 3;
}

// The collation key of a name: comparing keys with strcmp orders as strcoll does.
std::string CollationKey(std::string_view view) {
  const std::string name(view);
  std::string key(name.size() * 4 + 1, '\0');
  std::size_t needed = std::strxfrm(key.data(), name.c_str(), key.size());
  if (needed >= key.size()) {
    key.resize(needed + 1);
    needed = std::strxfrm(key.data(), name.c_str(), key.size());
  }
  key.resize(needed);
  return key;
}

// Whether the locale's collation is the order of the bytes (the C locales; C.UTF-8 orders by
// code point, which is byte order in UTF-8): names are then compared as they are, with no key.
bool CollationIsBytewise() {
  const char* name = std::setlocale(LC_COLLATE, nullptr);
  if (name == nullptr) return true;
  const std::string_view locale(name);
  return locale == "C" || locale == "POSIX" || locale == "C.UTF-8" || locale == "C.utf8";
}

// Below this many entries a second thread costs more than it saves.
constexpr std::size_t kParallelMinimum = 16384;

// Sorts the two halves at once, one on a second thread, then merges them.
template <class Record, class Less>
void SortOnTwoThreads(std::vector<Record>& records, Less less) {
  const auto at = [&](std::size_t index) {
    return records.begin() + static_cast<std::ptrdiff_t>(index);
  };
  const bool split = RunOnTwoThreads(
      records.size(), kParallelMinimum,
      [&](int, std::size_t begin, std::size_t end) { std::sort(at(begin), at(end), less); });
  if (split) std::inplace_merge(records.begin(), at(records.size() / 2), records.end(), less);
}

// Makes a record of each entry shown (make(index, name, group)), sorts the records and returns
// the index of each in that order.
template <class Record, class Make, class Less>
std::vector<std::uint32_t> SortShown(const TListOutput& listing, bool all, Make make, Less less) {
  std::vector<Record> records;
  records.reserve(listing.Count());
  for (std::size_t index = 0; index < listing.Count(); ++index) {
    const std::string_view name = listing.NameAt(index);
    const int group = NameGroup(name);
    if (all || group >= 2) records.push_back(make(static_cast<std::uint32_t>(index), name, group));
  }
  SortOnTwoThreads(records, less);
  std::vector<std::uint32_t> order;
  order.reserve(records.size());
  for (const Record& record : records) order.push_back(record.index);
  return order;
}

// Sorts on small records: the group, the name's first 16 bytes as two big-endian numbers (most
// comparisons end there), then the whole name.
std::vector<std::uint32_t> BytewiseOrder(const TListOutput& listing, bool all) {
  struct Record {
    std::uint64_t prefix[2];
    std::uint32_t index;
    int group;
  };
  const auto make = [](std::uint32_t index, std::string_view name, int group) {
    Record record{{0, 0}, index, group};
    for (std::size_t at = 0; at < 16; ++at) {
      const auto byte = at < name.size() ? static_cast<unsigned char>(name[at]) : 0u;
      record.prefix[at / 8] = (record.prefix[at / 8] << 8) | byte;
    }
    return record;
  };
  return SortShown<Record>(listing, all, make, [&](const Record& a, const Record& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    return listing.NameAt(a.index) < listing.NameAt(b.index);
  });
}

// Sorts on one collation key per name, made up front, so sorting costs string comparisons and
// not collations.
std::vector<std::uint32_t> CollatedOrder(const TListOutput& listing, bool all) {
  struct Keyed {
    int group;
    std::string key;
    std::uint32_t index;
  };
  const auto make = [](std::uint32_t index, std::string_view name, int group) {
    return Keyed{group, CollationKey(name), index};
  };
  return SortShown<Keyed>(listing, all, make, [&](const Keyed& a, const Keyed& b) {
    if (a.group != b.group) return a.group < b.group;
    const int compared = a.key.compare(b.key);
    if (compared != 0) return compared < 0;
    return listing.NameAt(a.index) < listing.NameAt(b.index);
  });
}

}  // namespace

std::vector<std::uint32_t> NameOrder(const TListOutput& listing, bool all) {
  return CollationIsBytewise() ? BytewiseOrder(listing, all) : CollatedOrder(listing, all);
}

}  // namespace corvane
