// Property-list values as CoreFoundation names them. Any thread: each value is a plain, independent copy.
//
// On a Mac these are the CoreFoundation types; here they are the names of the one value type that the
// program, the platform layer and the simulated Mac share, so a port replaces only these aliases.
#pragma once

#include "Support/PropertyList.hpp"

using CFPropertyList = PropertyList;
using CFArray = PropertyListArray;
using CFDictionary = PropertyListDictionary;
using CFData = PropertyListData;
