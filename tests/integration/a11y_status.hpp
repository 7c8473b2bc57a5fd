#pragma once
// The session's accessibility status (org.a11y.Status IsEnabled on the bus launcher
// org.a11y.Bus) as a test reads and sets it on its session bus.
#include <gio/gio.h>

#include <optional>

namespace drovanel::test {

// nullopt when it cannot be read.
inline std::optional<bool> a11y_enabled() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  const bool on = g_variant_get_boolean(v) != FALSE;
  g_variant_unref(v);
  g_variant_unref(reply);
  return on;
}

inline bool set_a11y_enabled(bool on) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

}  // namespace drovanel::test
