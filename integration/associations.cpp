/*
 * Builds the registry value name under which installation and removal both keep a replaced default
 * value.
 */
#include "integration/associations.h"

namespace orv {

String AssociationBackupName(std::string_view product_name) {
  String name;
  // For example, "Foo\Bar" gives "FooBar Backup".
  for (char c : product_name)
    if (c != '\\' && c != '\r' && c != '\n' && c != '\t') name.AppendChar(c);
  for (char c : std::string_view(" Backup")) name.AppendChar(c);
  return name;
}

}  // namespace orv
