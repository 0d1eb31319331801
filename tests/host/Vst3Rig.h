#pragma once
// The built VELDRANE.vst3 loaded through JUCE's own VST3 hosting, for the host programs beside
// test_vst3_host.cpp: the bundle's description, a fresh instance, blocks of audio through it and
// a plug-in state restored the way a project file brings it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vdr::host
{

inline juce::File bundlePath()
{
    // The binary lives in VELDRANE.vst3/Contents/x86_64-linux/.
    return juce::File(VDR_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

inline juce::VST3PluginFormat& format()
{
    static juce::VST3PluginFormat instance;
    return instance;
}

inline juce::PluginDescription description()
{
    juce::OwnedArray<juce::PluginDescription> found;
    format().findAllTypesForFile(found, bundlePath().getFullPathName());
    if (found.size() != 1) return {};
    return *found[0];
}

// Runs the message loop until condition holds; false only after a minute, which is a hang.
inline bool pumpMessagesUntil(const std::function<bool()>& condition)
{
    const juce::uint32 giveUp = juce::Time::getMillisecondCounter() + 60000;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > giveUp) return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return true;
}

inline std::unique_ptr<juce::AudioPluginInstance> createInstance(double sampleRate = 48000.0,
                                                                 int blockSize = 512)
{
    juce::String error;
    return format().createInstanceFromDescription(description(), sampleRate, blockSize, error);
}

// Prepares the instance and waits until the host knows its latency (see test_vst3_host.cpp).
inline bool prepare(juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    instance.prepareToPlay(sampleRate, blockSize);
    return pumpMessagesUntil([&instance] { return instance.getLatencySamples() > 0; });
}

// Runs left/right through the instance in blocks whose sizes cycle through sizes.
inline void processInBlocks(juce::AudioPluginInstance& instance, std::vector<float>& left,
                            std::vector<float>& right, const std::vector<int>& sizes)
{
    juce::MidiBuffer midi;
    std::size_t done = 0;
    for (std::size_t b = 0; done < left.size(); ++b)
    {
        const int n = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(sizes[b % sizes.size()]), left.size() - done));
        float* channels[] = {left.data() + done, right.data() + done};
        juce::AudioBuffer<float> buffer(channels, 2, n);
        instance.processBlock(buffer, midi);
        done += static_cast<std::size_t>(n);
    }
}

inline void processInBlocks(juce::AudioPluginInstance& instance, std::vector<float>& left,
                            std::vector<float>& right, int blockSize)
{
    processInBlocks(instance, left, right, std::vector<int>{blockSize});
}

// The host's saved state of the instance, and in it the component's state (the plug-in's own
// part, then the wrapper's data); null when the host's state does not have the expected shape.
inline juce::XmlElement* savedComponentState(juce::AudioPluginInstance& instance,
                                             std::unique_ptr<juce::XmlElement>& hostXml,
                                             juce::MemoryBlock& componentState)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    hostXml =
        juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::XmlElement* component = hostXml != nullptr ? hostXml->getChildByName("IComponent") : nullptr;
    if (component == nullptr || !componentState.fromBase64Encoding(component->getAllSubText()))
        return nullptr;
    return component;
}

// The plug-in's own saved tree, as the host saves it.
inline std::unique_ptr<juce::XmlElement> savedPluginXml(juce::AudioPluginInstance& instance)
{
    std::unique_ptr<juce::XmlElement> hostXml;
    juce::MemoryBlock componentState;
    if (savedComponentState(instance, hostXml, componentState) == nullptr) return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(componentState.getData(),
                                                  static_cast<int>(componentState.getSize()));
}

// The plug-in's binary wrapper (magic, text length, text, closing zero) around any bytes, which a
// juce::String could not carry unchanged.
inline juce::MemoryBlock wrappedBytes(const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return block;
}

// The host's saved state of the instance with the plug-in's own part replaced by pluginState
// (any bytes), then restored: the way a project file reaches the plug-in. False when the host's
// own state does not have the expected shape.
inline bool restorePluginState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState)
{
    std::unique_ptr<juce::XmlElement> xml;
    juce::MemoryBlock componentState;
    juce::XmlElement* component = savedComponentState(instance, xml, componentState);
    if (component == nullptr) return false;
    // The plug-in's part leads (magic, text length, text, closing zero); the wrapper's own data
    // follows it.
    const auto textLength = static_cast<std::size_t>(
        juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(componentState.getData(), 4)));
    const std::size_t ownPart = 9 + textLength;
    if (ownPart > componentState.getSize()) return false;

    juce::MemoryBlock replaced(pluginState);
    replaced.append(juce::addBytesToPointer(componentState.getData(), ownPart),
                    componentState.getSize() - ownPart);
    component->deleteAllTextElements();
    component->addTextElement(replaced.toBase64Encoding());
    juce::MemoryBlock restored;
    juce::AudioProcessor::copyXmlToBinary(*xml, restored);
    instance.setStateInformation(restored.getData(), static_cast<int>(restored.getSize()));
    return true;
}

// The framework's binary XML wrapper around a text that need not parse: magic number, the
// length it announces (the text's own by default), the text, a closing zero.
constexpr int kTextLength = INT_MIN;
inline juce::MemoryBlock wrappedText(const juce::String& text, int announcedLength = kTextLength)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(announcedLength != kTextLength ? announcedLength
                                                : static_cast<int>(text.getNumBytesAsUTF8()));
    out << text;
    out.writeByte(0);
    return block;
}

} // namespace vdr::host
