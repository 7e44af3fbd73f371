#pragma once

// The state container: providers in scopes, notifiers of immutable state, and asynchronous values.

#include "platform/state/async_notifier.h"
#include "platform/state/async_value.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
