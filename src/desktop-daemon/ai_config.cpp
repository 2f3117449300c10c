/*
 * Reads and writes one scalar in the detector's YAML configuration, addressed by a dotted key.
 * Both directions look up the file's path at each call, load the whole document and walk it part
 * by part. Reading must not alter the tree, while writing creates the maps it lacks and then
 * replaces the file with the newly emitted document.
 */
#include "ai_config.hpp"

#include "ai_detector.hpp"
#include "file_replace.hpp"
#include "yaml_emit.hpp"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <vector>

namespace vardex::desktop {

namespace {

// Yields at least one part, so parts.back() is valid for the caller: "a.b" gives "a" and "b", "a"
// gives itself, and "a." ends with an empty part.
std::vector<std::string> split_key(const std::string& key)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', begin)) {
        parts.push_back(key.substr(begin, dot - begin));
        begin = dot + 1;
    }
    parts.push_back(key.substr(begin));
    return parts;
}

// Every part but the last names a map, made afresh where something else stands.
void set_yaml_value(YAML::Node node, const std::vector<std::string>& parts, const std::string& value)
{
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!node[parts[i]].IsMap())
            node[parts[i]] = YAML::Node(YAML::NodeType::Map);
        // A YAML::Node is a handle: reset points it at the child, whereas plain assignment would
        // overwrite the node it stands on.
        node.reset(node[parts[i]]);
    }
    node[parts.back()] = value;
}

} // namespace

int read_ai_setting(const std::string& key, std::string& value)
{
    if (key.empty())
        return -1;
    value.clear();
    std::ifstream in(ai_config_path().toStdString());
    if (!in)
        return -1;
    try {
        YAML::Node node = YAML::Load(in);
        for (const std::string& part : split_key(key)) {
            if (!node.IsMap())
                return -1;
            // The const lookup adds nothing for a missing key; the invalid node it returns makes
            // reset throw, which ends in -1 below.
            node.reset(static_cast<const YAML::Node&>(node)[part]);
        }
        if (node.IsNull()) {
            value = "null";
            return 0;
        }
        if (!node.IsScalar())
            return -1;
        value = node.Scalar();
        return 0;
    } catch (const YAML::Exception&) {
        return -1;
    }
}

int write_ai_setting(const std::string& key, const std::string& value)
{
    if (key.empty() || value.empty())
        return -1;
    const std::string path = ai_config_path().toStdString();
    std::ifstream in(path);
    if (path.empty() || !in)
        return -1;
    try {
        YAML::Node root = YAML::Load(in);
        set_yaml_value(root, split_key(key), value);
        YAML::Emitter out;
        emit_yaml(out, root);
        if (!out.good())
            return -1;
        return replace_file(path, out.c_str()) ? 0 : -1;
    } catch (const YAML::Exception&) {
        return -1;
    }
}

} // namespace vardex::desktop
