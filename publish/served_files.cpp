/*
 * Compares the sizes first and the hashes only when the sizes agree, so a file of the wrong length
 * is reported with both byte counts.
 */
#include "served_files.h"

std::optional<std::string> describe_difference(const DeclaredFile& actual,
                                               const DeclaredFile& declared) {
  if (actual.size != declared.size) {
    return "is " + std::to_string(actual.size) + " bytes, the manifest says " +
           std::to_string(declared.size);
  }
  if (actual.sha256 != declared.sha256) return "SHA-256 differs from the manifest's";
  return std::nullopt;
}
