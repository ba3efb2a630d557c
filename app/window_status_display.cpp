/*
 * Turns each status call into a queued request that the UI thread carries out. The setters wrap a
 * window call in an action, while a notice carries only its texts; submit queues either kind,
 * posts a drain task if needed and blocks a calling worker. drain_queue takes requests from the
 * front, and finish wakes the waiting threads. mutex_ guards the queue, the flags and each
 * request's done mark.
 */
#include "window_status_display.h"

#include "status_window.h"

void WindowStatusDisplay::set_status_text(const std::string& text) {
  auto request = std::make_shared<Request>();
  request->action = [this, text] { window_.set_label_text(text); };
  submit(std::move(request));
}

void WindowStatusDisplay::set_progress_max(std::int32_t value) {
  auto request = std::make_shared<Request>();
  request->action = [this, value] { window_.set_progress_max(value); };
  submit(std::move(request));
}

void WindowStatusDisplay::set_progress_min(std::int32_t value) {
  auto request = std::make_shared<Request>();
  request->action = [this, value] { window_.set_progress_min(value); };
  submit(std::move(request));
}

void WindowStatusDisplay::set_progress_position(std::int32_t value) {
  auto request = std::make_shared<Request>();
  request->action = [this, value] { window_.set_progress_position(value); };
  submit(std::move(request));
}

void WindowStatusDisplay::show_notice(const std::string& caption, const std::string& text) {
  auto request = std::make_shared<Request>();
  request->caption = caption;
  request->text = text;
  submit(std::move(request));
}

void WindowStatusDisplay::submit(std::shared_ptr<Request> request) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  queue_.push_back(request);
  // With a box open no drain is posted; the dismissal callback posts one if requests have queued
  // up.
  if (!drain_scheduled_ && !notice_open_) {
    schedule_drain();
  }
  // A request from the UI thread itself cannot wait for the UI thread; it runs in turn later.
  if (window_.is_ui_thread()) return;
  // Testing closed_ as well frees a worker whose request close() dropped without marking it done.
  finished_.wait(lock, [&] { return request->done || closed_; });
}

void WindowStatusDisplay::schedule_drain() {
  drain_scheduled_ = true;
  // The task may outlive the display: it holds no more than a weak reference.
  window_.post_to_ui_thread([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain_queue();
  });
}

void WindowStatusDisplay::drain_queue() {
  std::unique_lock lock(mutex_);
  drain_scheduled_ = false;
  while (!queue_.empty() && !closed_ && !notice_open_) {
    std::shared_ptr<Request> request = queue_.front();
    queue_.pop_front();
    if (request->action) {
      // The action runs unlocked, as a status call made from within it would lock mutex_ again on
      // this thread.
      lock.unlock();
      request->action();
      lock.lock();
      finish(*request);
      continue;
    }
    notice_open_ = true;
    lock.unlock();
    // If open_notice returns before the dismissal, notice_open_ ends the loop; if after, the loop
    // goes on with the next request.
    window_.open_notice(request->caption, request->text, [self = shared_from_this(), request] {
      std::lock_guard relock(self->mutex_);
      self->notice_open_ = false;
      self->finish(*request);
      if (!self->queue_.empty() && !self->drain_scheduled_ && !self->closed_) {
        self->schedule_drain();
      }
    });
    lock.lock();
  }
}

void WindowStatusDisplay::finish(Request& request) {
  // Called with mutex_ held; all waiters share finished_, so each wakes and checks its own
  // request.
  request.done = true;
  finished_.notify_all();
}

void WindowStatusDisplay::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  finished_.notify_all();
}
