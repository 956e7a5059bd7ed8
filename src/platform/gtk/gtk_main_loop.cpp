/*
 * Runs posted tasks on the GTK main loop. Each task is moved to the heap; run_task calls it once,
 * and drop_task deletes it when GLib drops the source. quit is itself a posted task, so the exit
 * code is set on the loop's thread before run returns it.
 */
#include "platform/gtk/gtk_main_loop.h"

#include <gtk/gtk.h>

#include <memory>

namespace varnisk::platform::gtk {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkMainLoop::GtkMainLoop() : main_thread_(std::this_thread::get_id()) {}

int GtkMainLoop::run() {
  // The thread that runs the loop counts as the main one, even if another built this object.
  main_thread_ = std::this_thread::get_id();
  gtk_main();
  return exit_code_;
}

void GtkMainLoop::quit(int exit_code) {
  post([this, exit_code] {
    exit_code_ = exit_code;
    // gtk_main_quit needs a running gtk_main to end.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkMainLoop::post(std::function<void()> task) {
  // g_idle_add_full is safe from any thread; the default context runs it.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), drop_task);
}

void GtkMainLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task,
                     new std::function<void()>(std::move(task)), drop_task);
}

bool GtkMainLoop::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

}  // namespace varnisk::platform::gtk
