#include "platform/linux/x11/a11y_status.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>

namespace drovanel::platform::x11 {

namespace {

constexpr const char* BUS_NAME = "org.a11y.Bus";
constexpr const char* BUS_PATH = "/org/a11y/bus";
constexpr const char* STATUS_IFACE = "org.a11y.Status";
constexpr const char* PROPERTY = "IsEnabled";
// The launcher answers at once; this only bounds a hung one (the caller is the watcher's tick).
constexpr int CALL_TIMEOUT_MS = 1000;

// The process's session bus, or null. Never autolaunched: without an address there is no bus
// of this session, and an autolaunched one would outlive the program.
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return nullptr;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (err) g_error_free(err);
  return bus;
}

std::optional<bool> get_enabled(GDBusConnection* bus) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, BUS_NAME, BUS_PATH, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", STATUS_IFACE, PROPERTY), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      CALL_TIMEOUT_MS, nullptr, &err);
  if (err) g_error_free(err);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> out;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    out = g_variant_get_boolean(value) != FALSE;
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

bool set_enabled(GDBusConnection* bus, bool on) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, BUS_NAME, BUS_PATH, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", STATUS_IFACE, PROPERTY, g_variant_new_boolean(on)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &err);
  if (err) g_error_free(err);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

void AccessibilityStatus::want(bool on) {
  std::lock_guard l(mu_);
  if (on == switched_on_) return;
  GDBusConnection* bus = session_bus();
  if (!bus) return;
  if (on) {
    // Already on (a screen reader, the desktop's own setting): left alone, now and later.
    if (get_enabled(bus) == std::optional<bool>(false) && set_enabled(bus, true))
      switched_on_ = true;
  } else {
    // Someone who switched it off meanwhile keeps it off.
    if (get_enabled(bus) == std::optional<bool>(true)) set_enabled(bus, false);
    switched_on_ = false;
  }
  g_object_unref(bus);
}

}  // namespace drovanel::platform::x11
