#pragma once
// Presets: ready-made selections of plug-ins for agent frameworks and coding agents.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zevra::sdk {

/// The 31 presets; the numbering is the listing order.
enum class Preset : std::uint8_t {
  Solo,
  Langgraph,
  Crewai,
  Autogen,
  Langchain,
  OpenaiSwarm,
  SemanticKernel,
  Haystack,
  Dspy,
  Llamaindex,
  Taskweaver,
  Agno,
  AtomicAgents,
  BeeAgent,
  PydanticAi,
  ClaudeCode,
  Aider,
  Cline,
  Continue,
  VercelAi,
  Copilot,
  Cursor,
  Windsurf,
  Devin,
  AmazonQ,
  ReplitAgent,
  Pearai,
  BoltNew,
  Lovable,
  V0,
  Custom,
};

inline constexpr std::array<Preset, 31> kAllPresets = {
    Preset::Solo,        Preset::Langgraph,   Preset::Crewai,         Preset::Autogen,  Preset::Langchain,
    Preset::OpenaiSwarm, Preset::SemanticKernel, Preset::Haystack,    Preset::Dspy,     Preset::Llamaindex,
    Preset::Taskweaver,  Preset::Agno,        Preset::AtomicAgents,   Preset::BeeAgent, Preset::PydanticAi,
    Preset::ClaudeCode,  Preset::Aider,       Preset::Cline,          Preset::Continue, Preset::VercelAi,
    Preset::Copilot,     Preset::Cursor,      Preset::Windsurf,       Preset::Devin,    Preset::AmazonQ,
    Preset::ReplitAgent, Preset::Pearai,      Preset::BoltNew,        Preset::Lovable,  Preset::V0,
    Preset::Custom,
};

/// The preset's lower-case name ("solo", "claude-code", ...).
std::string_view name_of(Preset p);

/// The preset's plug-in names, in its fixed order. Each call returns a new list.
std::vector<std::string_view> observers(Preset p);
std::vector<std::string_view> detectors(Preset p);
std::vector<std::string_view> strategies(Preset p);

}  // namespace zevra::sdk
