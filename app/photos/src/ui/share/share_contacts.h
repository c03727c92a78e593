// The contacts of a store vector (a contact group's "Contacts"), in vector order; none for a
// missing vector or one whose members are not in the store yet.
#pragma once

#include <vector>

class VlContact;
class VlContactGroup;
class VlRefVector;

std::vector<VlContact*> contactsIn(VlRefVector* members);
// The contacts of a contact list; none when its members' vector is not open.
std::vector<VlContact*> contactsOfList(VlContactGroup& list);
