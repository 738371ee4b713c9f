// Set: deletes, replaces and updates as one commit of the router.
#include "service.hpp"

namespace gnmid {

grpc::Status Service::set(const gnmi::SetRequest &, gnmi::SetResponse *) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "Set is not served yet");
}

}  // namespace gnmid
