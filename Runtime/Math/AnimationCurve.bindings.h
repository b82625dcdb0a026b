#pragma once
// The native side of the script-facing float curve: the operations the binding layer registers
// under these names. Curves made here live until the managed object destroys them.

#include "Runtime/Math/AnimationCurve.h"

// The managed exception a native operation raises. The binding layer turns it into the scripting
// runtime's exception object once the operation has returned; the operation itself has no effect.
struct CurveBindingException
{
    const char* nameSpace = nullptr;
    const char* className = nullptr;
    const char* message = nullptr;

    bool IsRaised() const { return className != nullptr; }
};

// A non-owning view of a curve's keys for the binding layer to copy out.
struct KeyframeArrayView
{
    const Keyframe* data;
    int count;
};

AnimationCurve* AnimationCurve_CUSTOM_Internal_Create(const Keyframe* keys, int count);
void AnimationCurve_CUSTOM_Internal_Destroy(AnimationCurve* curve);
bool AnimationCurve_CUSTOM_Internal_Equals(AnimationCurve* self, AnimationCurve* other);
KeyframeArrayView AnimationCurve_CUSTOM_GetKeys(AnimationCurve* self);
void AnimationCurve_CUSTOM_SetKeys(AnimationCurve* self, const Keyframe* keys, int count);
void AnimationCurve_CUSTOM_GetKey_Injected(AnimationCurve* self, int index, Keyframe* ret,
                                           CurveBindingException* exception);
int AnimationCurve_CUSTOM_AddKey(AnimationCurve* self, float time, float value);
int AnimationCurve_CUSTOM_AddKey_Internal_Injected(AnimationCurve* self, const Keyframe* key);
int AnimationCurve_CUSTOM_MoveKey_Injected(AnimationCurve* self, int index, const Keyframe* key,
                                           CurveBindingException* exception);
void AnimationCurve_CUSTOM_RemoveKey(AnimationCurve* self, int index, CurveBindingException* exception);
void AnimationCurve_CUSTOM_SmoothTangents(AnimationCurve* self, int index, float weight,
                                          CurveBindingException* exception);
float AnimationCurve_CUSTOM_Evaluate(AnimationCurve* self, float time);
int AnimationCurve_Get_Custom_PropLength(AnimationCurve* self);
int AnimationCurve_Get_Custom_PropPreWrapMode(AnimationCurve* self);
void AnimationCurve_Set_Custom_PropPreWrapMode(AnimationCurve* self, int value);
int AnimationCurve_Get_Custom_PropPostWrapMode(AnimationCurve* self);
void AnimationCurve_Set_Custom_PropPostWrapMode(AnimationCurve* self, int value);
