// The router's operational state, as the stand-in reports it from its native
// datastore, and reads that want configuration and state together.
#pragma once

#include <string>

#include "router/read_path.hpp"
#include "standin/mapper.hpp"

namespace yfw_standin {

// What the router reports of its native configuration, in the operational
// models: per VRF its name, type, enabled, description and enabled address
// families; its interfaces with id, interface, subinterface and associated
// address families, in the internal name form ("/" written as "_"); per
// enabled unicast family its tables, DIRECTLY_CONNECTED and, where the family
// has BGP configuration, BGP (the IPv4 model the IPv4 tables, the IPv6 model
// the IPv6 ones).
Tree operational_data(const yfw_datatree *data);

// The router's answer to the operational part of a native read request: of
// each entry the request selects (as select_data does), its keys and what the
// request names below it; a node named without children comes whole.  The
// tables models take the OpenConfig name "DEFAULT" for the default VRF.  The
// answer is checked against the operational models; one that does not fit is
// nullptr, with the message.
Tree answer_state(const yfw_datatree *data, const yfw_datatree *request, std::string *error);

// The OpenConfig read with state of a path of the served model: the
// configuration read, and below it every bound leaf that the configuration
// read does not ask for (state leaves, and leaves below nodes no mapping
// configures, such as the tables).
Tree state_read_request(const Plugin &plugin, const router::ReadPath &path, std::string *error);

// A read of configuration and state (op_code 10): the forward callbacks make
// the native read request; the datastore answers its configuration part and
// the router its operational part, whose reply is checked before the reverse
// walk builds the OpenConfig reply, kept to what the path names.  False, with
// a message, for a path outside the served model; an operational reply that
// does not fit its models throws std::logic_error (an internal fault).
bool read_state(const Plugin &plugin, const yfw_datatree *data, const router::ReadPath &path, const MapOptions &options,
                MapResult *result, std::string *error);

}  // namespace yfw_standin
