#include "Runtime/Math/AnimationCurve.bindings.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Math/AnimationCurveUtility.h"

namespace
{
// Keys that come from scripts may be anything: non-finite keys are dropped and the rest sorted
// before the curve is used.
void AssignScriptKeys(AnimationCurve& curve, const Keyframe* keys, int count)
{
    if (keys == nullptr || count < 0)
        count = 0;
    curve.Assign(keys, keys + count);
    curve.RemoveNonFiniteKeys();
    curve.InvalidateCache();
    curve.SortKeys();
    curve.InvalidateCache();
}

bool CheckIndex(const AnimationCurve& curve, int index, const char* operation, CurveBindingException* exception)
{
    if (index >= 0 && index < curve.GetKeyCount())
        return true;
    if (exception != nullptr)
    {
        exception->nameSpace = "System";
        exception->className = "IndexOutOfRangeException";
        exception->message = operation;
    }
    return false;
}
} // namespace

AnimationCurve* AnimationCurve_CUSTOM_Internal_Create(const Keyframe* keys, int count)
{
    AnimationCurve* curve = MORVO_NEW(AnimationCurve, kMemAnimation)(kMemAnimation);
    AssignScriptKeys(*curve, keys, count);
    return curve;
}

void AnimationCurve_CUSTOM_Internal_Destroy(AnimationCurve* curve)
{
    MORVO_DELETE(curve, kMemAnimation);
}

bool AnimationCurve_CUSTOM_Internal_Equals(AnimationCurve* self, AnimationCurve* other)
{
    return CurvesEqual<float>(self, other);
}

KeyframeArrayView AnimationCurve_CUSTOM_GetKeys(AnimationCurve* self)
{
    if (self == nullptr)
        return KeyframeArrayView{nullptr, 0};
    return KeyframeArrayView{self->GetKeys().data(), self->GetKeyCount()};
}

void AnimationCurve_CUSTOM_SetKeys(AnimationCurve* self, const Keyframe* keys, int count)
{
    if (self != nullptr)
        AssignScriptKeys(*self, keys, count);
}

void AnimationCurve_CUSTOM_GetKey_Injected(AnimationCurve* self, int index, Keyframe* ret,
                                           CurveBindingException* exception)
{
    if (ret == nullptr)
        return;
    if (self == nullptr || !CheckIndex(*self, index, "GetKey", exception))
    {
        *ret = Keyframe();
        return;
    }
    *ret = self->GetKeys()[index];
}

int AnimationCurve_CUSTOM_AddKey(AnimationCurve* self, float time, float value)
{
    if (self == nullptr)
        return -1;
    const int index = self->InsertKey(Keyframe(time, value));
    if (index == -1)
        return -1;
    if (index > 0)
        SmoothKeyTangents(*self, index - 1, 0.0F);
    SmoothKeyTangents(*self, index, 0.0F);
    if (index + 1 < self->GetKeyCount())
        SmoothKeyTangents(*self, index + 1, 0.0F);
    return index;
}

int AnimationCurve_CUSTOM_AddKey_Internal_Injected(AnimationCurve* self, const Keyframe* key)
{
    if (self == nullptr || key == nullptr)
        return -1;
    return self->InsertKey(*key);
}

int AnimationCurve_CUSTOM_MoveKey_Injected(AnimationCurve* self, int index, const Keyframe* key,
                                           CurveBindingException* exception)
{
    if (self == nullptr || key == nullptr || !CheckIndex(*self, index, "MoveKey", exception))
        return 0;
    return self->MoveKey(index, *key);
}

void AnimationCurve_CUSTOM_RemoveKey(AnimationCurve* self, int index, CurveBindingException* exception)
{
    if (self == nullptr || !CheckIndex(*self, index, "RemoveKey", exception))
        return;
    self->RemoveKeys(index, index + 1);
}

void AnimationCurve_CUSTOM_SmoothTangents(AnimationCurve* self, int index, float weight,
                                          CurveBindingException* exception)
{
    if (self == nullptr || !CheckIndex(*self, index, "SmoothTangents", exception))
        return;
    SmoothKeyTangents(*self, index, weight);
}

float AnimationCurve_CUSTOM_Evaluate(AnimationCurve* self, float time)
{
    return self != nullptr ? self->Evaluate(time) : 0.0F;
}

int AnimationCurve_Get_Custom_PropLength(AnimationCurve* self)
{
    return self != nullptr ? self->GetKeyCount() : 0;
}

int AnimationCurve_Get_Custom_PropPreWrapMode(AnimationCurve* self)
{
    return self != nullptr ? self->GetPreWrapMode() : 8;
}

void AnimationCurve_Set_Custom_PropPreWrapMode(AnimationCurve* self, int value)
{
    if (self != nullptr)
        self->SetPreWrapMode(value);
}

int AnimationCurve_Get_Custom_PropPostWrapMode(AnimationCurve* self)
{
    return self != nullptr ? self->GetPostWrapMode() : 8;
}

void AnimationCurve_Set_Custom_PropPostWrapMode(AnimationCurve* self, int value)
{
    if (self != nullptr)
        self->SetPostWrapMode(value);
}
