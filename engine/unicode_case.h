#pragma once

// Letter case of any Unicode code point, one code point to one, from the tables that the build
// makes out of the Unicode data (engine/make_case_table.py): every system compares names by
// the same tables.

/// Unicode simple case folding (CaseFolding.txt, status C and S); the code point itself when it
/// has none. Any thread.
char32_t simple_case_fold(char32_t code_point);

/// Unicode simple upper-casing (UnicodeData.txt), as Windows' file systems compare names: 'ı'
/// and 'i' both become 'I' though they do not fold together. The code point itself when it has
/// none. Any thread.
char32_t simple_upper_case(char32_t code_point);
