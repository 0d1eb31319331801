#pragma once
// A real processor (its worker stopped, so nothing moves but what a test sets) with a real
// editor on it, plus the mouse events and the gesture log the tests drive them with.

#include "EditorProbe.h"
#include "Parameters.h"
#include "VeldraneEditor.h"
#include "VeldraneProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vdr
{

// Records the host-side view of parameter changes: gesture begins and ends per parameter index.
class GestureLog : public juce::AudioProcessorListener
{
  public:
    explicit GestureLog(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~GestureLog() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        changes.push_back(index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        begins.push_back(index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        ends.push_back(index);
    }

    void clear()
    {
        begins.clear();
        ends.clear();
        changes.clear();
    }

    juce::AudioProcessor& processor;
    std::vector<int> begins, ends, changes;
};

class EditorTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        processor = std::make_unique<VeldraneProcessor>();
        processor->stopWorker();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    VeldraneEditor& openEditor()
    {
        editor = std::make_unique<VeldraneEditor>(*processor);
        return *editor;
    }

    juce::RangedAudioParameter& parameter(const char* id) { return *processor->parameters.getParameter(id); }
    float value(const char* id) { return processor->parameters.getRawParameterValue(id)->load(); }
    void setValue(const char* id, float plainValue)
    {
        juce::RangedAudioParameter& p = parameter(id);
        p.setValueNotifyingHost(p.convertTo0to1(plainValue));
    }
    void setState(MasterState state) { processor->published.masterState.store(state); }

    // Paints the content once at canvas size, which also writes the frame's hit areas.
    juce::Image paintCanvas()
    {
        return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            editor->timerCallback();
    }

    std::unique_ptr<VeldraneProcessor> processor;
    std::unique_ptr<VeldraneEditor> editor;
};

// A mouse event on c at pos, pressed at downPos.
inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                                   juce::ModifierKeys mods = {}, int clicks = 1)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                            downPos, now, clicks, pos != downPos);
}

inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> pos)
{
    return mouseEvent(c, pos, pos);
}

inline juce::Colour bgLight()
{
    return juce::Colour(0xffbbbbbb);
}
inline juce::Colour fgLight()
{
    return juce::Colour(0xff222222);
}

} // namespace vdr
