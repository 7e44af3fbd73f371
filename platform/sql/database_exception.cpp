/*
 * Stores the extended code unchanged; code() derives the primary one from it.
 */
#include "platform/sql/database_exception.h"

namespace kv::sql {

DatabaseException::DatabaseException(int extendedCode, const std::string& message)
    : std::runtime_error(message), extendedCode_(extendedCode) {}

}  // namespace kv::sql
