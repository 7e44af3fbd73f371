#pragma once

#include <QString>

#include <functional>

namespace kv::log {

// Receives one finished diagnostics line.
using Sink = std::function<void(const QString& line)>;

// The one debug-print function of the application: one line per event, "Component: what happened (ErrorType)".
// Lines never hold item contents, secrets, paths or tokens.
void print(const QString& line);

// Replaces where lines go; an empty sink restores the default (standard error). Thread-safe.
void setSink(Sink sink);

// A sink that drops every line; the application installs it at start.
Sink droppingSink();

}  // namespace kv::log
