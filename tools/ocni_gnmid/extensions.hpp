// The gNMI extensions a request may carry and what each call does with
// them, decided in one table: an extension the server does not serve is
// refused, with its name, rather than ignored, since a request carried out
// without it is not what its client asked for (a commit that would never
// be rolled back, a read of now for one of the past).
#pragma once

#include <grpcpp/grpcpp.h>

#include "gnmi.pb.h"

namespace gnmid {

enum class Rpc { get, set, subscribe };

using Extensions = google::protobuf::RepeatedPtrField<gnmi_ext::Extension>;

// OK when the server serves every extension of a request of rpc there;
// else the status of the first it does not: UNIMPLEMENTED for one this
// server does not serve (or does not know), INVALID_ARGUMENT for one whose
// own definition does not put it on that call, or given twice.
grpc::Status check_extensions(Rpc rpc, const Extensions &extensions);

// The Commit extension of a Set (nullptr when it carries none); the
// request's extensions checked first.
const gnmi_ext::Commit *commit_extension(const Extensions &extensions);

}  // namespace gnmid
