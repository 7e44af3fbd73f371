#pragma once

#include <QString>

#include <cxxabi.h>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace kv {

// The unqualified type name of the exception being handled ("FileSystemException"), for log lines that name
// a failure only by its kind. Call inside a catch block.
inline QString currentErrorTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return QStringLiteral("unknown");
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type->name());
  const qsizetype template_start = name.indexOf(u'<');
  const qsizetype last = name.lastIndexOf(QStringLiteral("::"), template_start < 0 ? -1 : template_start);
  return last < 0 ? name : name.mid(last + 2);
}

inline QString errorTypeName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    return currentErrorTypeName();
  }
}

}  // namespace kv
