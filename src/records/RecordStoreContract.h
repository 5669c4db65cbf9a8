// The numbers of the record-store contract, as the client, the walks over records and the
// store double all speak it: the methods of a record object by DISPID, its events, the
// queries of GetData with their arguments, and the modes of SetValue and Lock.
#pragma once

namespace transpos {
namespace recordstore {

// Methods of a record object (DISPIDs).
constexpr long kBeginUpdate = 1;
constexpr long kSetValue = 3;
constexpr long kEndUpdate = 4;
constexpr long kGetData = 5;
constexpr long kLock = 6;
constexpr long kGetText = 7;

// Events a record object fires to its sinks (DISPIDs).
constexpr long kOnUpdate = 1;
constexpr long kOnReplace = 2;

// GetData queries.
constexpr long kQueryField = 3;        // field name -> its value
constexpr long kQueryEntry = 4;        // index -> the entry's cookie; kCountIndex -> the count
constexpr long kQueryChild = 5;        // key -> the child's cookie
constexpr long kQueryLockedEntry = 6;  // as kQueryEntry, over the table as it stood at Lock(kLockTable)
constexpr long kQueryTopic = 7;        // topic name -> the topic's cookie
constexpr long kQueryText = 11;        // selector -> a text

// The index that asks the entry queries for the count instead of an entry.
constexpr long kCountIndex = -1;

// Selectors of kQueryText.
constexpr long kTextRecord = 4;         // the record's fields, "name=value;..."
constexpr long kTextTopicList = 16384;  // a topic list's topics, "prefixname;..."

// SetValue's mode for a field set by name.
constexpr long kSetByName = 3;

// Lock's argument: hold the entry table for a walk, and let it go again.
constexpr long kLockTable = 1;
constexpr long kUnlockTable = 0;

}  // namespace recordstore
}  // namespace transpos
