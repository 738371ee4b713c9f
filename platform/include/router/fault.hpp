// Why the router, or a server in front of it, did not do an edit: one
// vocabulary for every front end, each of which words it in its own protocol.
#pragma once

namespace router {

enum class Fault {
  none,         // no fault
  exists,       // a create of a node that exists already
  missing,      // a delete of a node that does not exist, or an edit below it
  missing_key,  // a list entry without a value for one of its keys
  invalid,      // a value or a request the router does not take
  unsupported,  // an operation the router does not carry out
  locked,       // another session holds the lock of the running configuration
  failed,       // the commit could not be carried out (the database, the caller's check, a give-up)
  pending,      // another holder's confirmed commit is pending: it must be confirmed or cancelled first
  denied,       // the access-control rules do not let the user do it
};

}  // namespace router
