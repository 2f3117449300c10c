/*
 * Writes a YAML node tree to an emitter, calling itself for the elements of sequences and the
 * values of maps, while emit_scalar picks the form of each scalar.
 */
#include "yaml_emit.hpp"

namespace vardex::desktop {

namespace {

void emit_scalar(YAML::Emitter& out, const YAML::Node& node)
{
    bool flag = false;
    int number = 0;
    // The order matters only for text both would accept; bool also takes words such as "yes",
    // which comes out as true.
    if (YAML::convert<bool>::decode(node, flag))
        out << flag;
    else if (YAML::convert<int>::decode(node, number))
        out << number;
    else
        out << YAML::DoubleQuoted << node.Scalar();
}

} // namespace

void emit_yaml(YAML::Emitter& out, const YAML::Node& node)
{
    switch (node.Type()) {
    case YAML::NodeType::Scalar:
        emit_scalar(out, node);
        break;
    case YAML::NodeType::Sequence:
        out << YAML::BeginSeq;
        for (const auto& element : node)
            emit_yaml(out, element);
        out << YAML::EndSeq;
        break;
    case YAML::NodeType::Map:
        out << YAML::BeginMap;
        for (const auto& entry : node) {
            // Keys skip emit_scalar and are written as strings; a sequence or map as key makes as
            // throw.
            out << YAML::Key << entry.first.as<std::string>() << YAML::Value;
            emit_yaml(out, entry.second);
        }
        out << YAML::EndMap;
        break;
    // Null and undefined nodes both end up here.
    default:
        out << YAML::Null;
        break;
    }
}

} // namespace vardex::desktop
