#include "window_status_display.h"

#include <gtk/gtk.h>

#include "update_form.h"

void WindowStatusDisplay::set_status_text(const std::string& text) {
  auto request = std::make_shared<Request>();
  request->action = [this, text] { form_.set_label_text(text); };
  submit(std::move(request));
}

void WindowStatusDisplay::set_progress_max(std::int32_t value) {
  auto request = std::make_shared<Request>();
  request->action = [this, value] { form_.set_progress_max(value); };
  submit(std::move(request));
}

void WindowStatusDisplay::set_progress_min(std::int32_t value) {
  auto request = std::make_shared<Request>();
  request->action = [this, value] { form_.set_progress_min(value); };
  submit(std::move(request));
}

void WindowStatusDisplay::set_progress_position(std::int32_t value) {
  auto request = std::make_shared<Request>();
  request->action = [this, value] { form_.set_progress_position(value); };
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
  if (!drain_scheduled_ && !notice_open_) {
    schedule_drain();
  }
  // A request from the UI thread itself cannot wait for the UI thread; it runs in turn later.
  if (g_main_context_is_owner(g_main_context_default())) return;
  finished_.wait(lock, [&] { return request->done || closed_; });
}

void WindowStatusDisplay::schedule_drain() {
  drain_scheduled_ = true;
  drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &WindowStatusDisplay::drain, this, nullptr);
}

int WindowStatusDisplay::drain(void* self) {
  static_cast<WindowStatusDisplay*>(self)->drain_queue();
  return G_SOURCE_REMOVE;
}

void WindowStatusDisplay::drain_queue() {
  std::unique_lock lock(mutex_);
  drain_scheduled_ = false;
  drain_source_ = 0;
  while (!queue_.empty() && !closed_ && !notice_open_) {
    std::shared_ptr<Request> request = queue_.front();
    queue_.pop_front();
    if (request->action) {
      lock.unlock();
      request->action();
      lock.lock();
      finish(*request);
      continue;
    }
    notice_open_ = true;
    lock.unlock();
    form_.open_notice(request->caption, request->text, [self = shared_from_this(), request] {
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
  request.done = true;
  finished_.notify_all();
}

void WindowStatusDisplay::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  if (drain_source_ != 0) g_source_remove(drain_source_);
  drain_source_ = 0;
  finished_.notify_all();
}
