#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "status_display.h"

/// A status display that writes down every request, for tests of what the workers show.
/// Notices return at once. Any thread may call it.
class RecordingDisplay : public StatusDisplay {
 public:
  void set_status_text(const std::string& text) override { add("text " + text); }
  void set_progress_max(std::int32_t value) override { add("max " + std::to_string(value)); }
  void set_progress_min(std::int32_t value) override { add("min " + std::to_string(value)); }
  void set_progress_position(std::int32_t value) override {
    add("position " + std::to_string(value));
  }
  void show_notice(const std::string& caption, const std::string& text) override {
    add("notice " + caption + ": " + text);
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// Only the events that start with prefix ("text ", "notice "), with the prefix removed.
  std::vector<std::string> events_of(const std::string& prefix) {
    std::vector<std::string> matching;
    for (const std::string& event : events()) {
      if (event.rfind(prefix, 0) == 0) matching.push_back(event.substr(prefix.size()));
    }
    return matching;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};
