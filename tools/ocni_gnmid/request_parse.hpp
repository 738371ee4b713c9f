// The requests of the gNMI service's unary calls, parsed so that one that
// does not parse is answered INVALID_ARGUMENT with what is wrong in it (a
// string that is not UTF-8 names its field), never gRPC's INTERNAL without
// a message.
//
// gRPC parses every unary request and serializes every unary response of a
// generated service through SerializationTraits<MessageLite>.  This
// specialization of it has to be seen by every file that uses it, ahead of
// any use: the build includes this header first in each file compiled with
// the gNMI definition (-include), the generated service among them.
#pragma once

#include <grpcpp/impl/codegen/proto_utils.h>

#include <string>

namespace gnmid {

// While this thread parses a request: where protobuf's complaint about it
// goes (the log handler that main installs puts it there).
inline thread_local std::string *parse_complaint = nullptr;

// The message of a request of the type that does not parse, from protobuf's complaint ("" for none).
inline std::string parse_failure(const std::string &type, const std::string &complaint) {
  const std::string head = "String field '";
  const size_t at = complaint.find(head), end = complaint.find('\'', at + head.size());
  std::string why = "the request does not parse as a " + type;
  if (at != std::string::npos && end != std::string::npos && complaint.find("UTF-8") != std::string::npos)
    why += ": the string field " + complaint.substr(at + head.size(), end - at - head.size()) +
           " holds bytes that are not UTF-8";
  return why;
}

}  // namespace gnmid

namespace grpc {

template <>
class SerializationTraits<protobuf::MessageLite, void> {
 public:
  static Status Serialize(const protobuf::MessageLite &msg, ByteBuffer *bb, bool *own_buffer) {
    return GenericSerialize<ProtoBufferWriter, protobuf::MessageLite>(msg, bb, own_buffer);
  }
  static Status Deserialize(ByteBuffer *buffer, protobuf::MessageLite *msg) {
    std::string complaint;
    gnmid::parse_complaint = &complaint;
    Status s = GenericDeserialize<ProtoBufferReader, protobuf::MessageLite>(buffer, msg);
    gnmid::parse_complaint = nullptr;
    return s.ok() ? s : Status(StatusCode::INVALID_ARGUMENT, gnmid::parse_failure(msg->GetTypeName(), complaint));
  }
};

}  // namespace grpc
