#pragma once

namespace kv {

// Makes the lock screens the app root's pages: onboarding, set-up and unlock, the recovery key and the
// key-file status pages. Other states keep the app root's placeholders until their screens exist.
void installAuthPages();

}  // namespace kv
