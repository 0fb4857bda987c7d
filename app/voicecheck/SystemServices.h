#pragma once
// What Voice Check uses outside tests: the engine's system-audio tap of the default output
// ("Veilvox voice check", our own streams included, so it comes up even before we play
// anything), and the network shipped as the resource "VoiceCheck.safetensors".

#include "app/voicecheck/VoiceCheck.h"
#include "platform/AudioSystem.h"

namespace vvx::voicecheck {

VoiceCheck::Services systemServices(platform::AudioSystem& audio);

} // namespace vvx::voicecheck
