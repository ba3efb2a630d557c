/*
 * Both mappings are one binary search, which needs each table sorted by ascending from.
 */
#include "unicode_case.h"

#include <algorithm>
#include <iterator>

#include "unicode_case_table.h"

namespace {

template <std::size_t kSize>
char32_t look_up(const CaseMapping (&table)[kSize], char32_t code_point) {
  const auto found = std::lower_bound(
      std::begin(table), std::end(table), code_point,
      [](const CaseMapping& mapping, char32_t wanted) { return mapping.from < wanted; });
  // lower_bound may land on the next larger entry or the end; either means that the code point has
  // no mapping.
  return found != std::end(table) && found->from == code_point ? found->to : code_point;
}

}  // namespace

char32_t simple_case_fold(char32_t code_point) { return look_up(kSimpleCaseFolding, code_point); }

char32_t simple_upper_case(char32_t code_point) { return look_up(kSimpleUpperCase, code_point); }
