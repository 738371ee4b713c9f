// Subscribe: not served yet.
#include "service.hpp"

namespace gnmid {

grpc::Status Service::Subscribe(grpc::ServerContext *context,
                                grpc::ServerReaderWriter<gnmi::SubscribeResponse, gnmi::SubscribeRequest> *) {
  grpc::Status s(grpc::StatusCode::UNIMPLEMENTED, "Subscribe is not served");
  log_outcome(context, "Subscribe", "", s);
  return s;
}

void Service::stop() {}

}  // namespace gnmid
