#pragma once

// What screens and services need for asynchronous code: QCoro tasks on the Qt event loop (co_await on
// futures, timers and signals), work on background threads, and the injected clock and timers.

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>

#include "platform/async/clock.h"
#include "platform/async/run_in_worker.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
