#pragma once

// The failure code of an error: a short ASCII token built only from fixed words, decimal numbers, error type
// names and received values that pass the token test.

#include <QString>

#include <exception>

namespace kv {

class OneDriveSessionRefusedException;

QString syncFailureCode(const std::exception_ptr& error);
QString oneDriveRefusalCode(const OneDriveSessionRefusedException& error);
bool needsSignInAgain(const QString& code);
// 1 to 40 ASCII letters or underscores.
bool isSafeFailureToken(const QString& text);
// True for the failures of the network itself (no answer, a broken connection, a time-out).
bool isNetworkError(const std::exception_ptr& error);

}  // namespace kv
