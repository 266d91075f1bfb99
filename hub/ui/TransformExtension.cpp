/*
 * Builds all the one-coordinate setters from a single read, change and write-back helper. Each
 * public setter picks a component through a member pointer and a matching pair of accessors, which
 * decide whether world position, local position, scale, anchored position or size delta is
 * changed.
 */
#include "hub/ui/TransformExtension.h"

namespace hub {
namespace {

using engine::GameObject;
using engine::RectTransform;
using engine::Vector2;
using engine::Vector3;

// Value is deduced from the member pointer, so &Vector3::x works on a Vector3 and &Vector2::x on a
// Vector2. With a position of (1, 2, 3), SetPosX(t, 5) reads all three, replaces x and writes back
// (5, 2, 3). The getter and setter must name the same property, or the kept components would come
// from another one.
template <class Node, class Value, class Get, class Set>
void Replace(Node* t, float Value::*component, float value, Get get, Set set) {
    if (!t) return;
    Value current = get(*t);
    current.*component = value;
    set(*t, current);
}

// These wrappers give methods and plain fields one call shape, so Replace needs no case for
// either.
Vector3 WorldOf(const GameObject& t) { return t.position(); }
void SetWorld(GameObject& t, Vector3 v) { t.SetPosition(v); }
Vector3 LocalOf(const GameObject& t) { return t.localPosition; }
void SetLocal(GameObject& t, Vector3 v) { t.localPosition = v; }
Vector3 ScaleOf(const GameObject& t) { return t.localScale; }
void SetScale(GameObject& t, Vector3 v) { t.localScale = v; }
Vector2 AnchoredOf(const RectTransform& t) { return t.anchoredPosition(); }
void SetAnchored(RectTransform& t, Vector2 v) { t.SetAnchoredPosition(v); }
Vector2 SizeOf(const RectTransform& t) { return t.sizeDelta(); }
void SetSize(RectTransform& t, Vector2 v) { t.SetSizeDelta(v); }

} // namespace

void TransformExtension::SetPosX(GameObject* t, float v) { Replace(t, &Vector3::x, v, WorldOf, SetWorld); }
void TransformExtension::SetPosY(GameObject* t, float v) { Replace(t, &Vector3::y, v, WorldOf, SetWorld); }
void TransformExtension::SetPosZ(GameObject* t, float v) { Replace(t, &Vector3::z, v, WorldOf, SetWorld); }
void TransformExtension::SetLocalPosX(GameObject* t, float v) { Replace(t, &Vector3::x, v, LocalOf, SetLocal); }
void TransformExtension::SetLocalPosY(GameObject* t, float v) { Replace(t, &Vector3::y, v, LocalOf, SetLocal); }
void TransformExtension::SetLocalPosZ(GameObject* t, float v) { Replace(t, &Vector3::z, v, LocalOf, SetLocal); }
void TransformExtension::SetAnchoredPosX(RectTransform* t, float v) { Replace(t, &Vector2::x, v, AnchoredOf, SetAnchored); }
void TransformExtension::SetAnchoredPosY(RectTransform* t, float v) { Replace(t, &Vector2::y, v, AnchoredOf, SetAnchored); }
// Width is the x of the size delta and height its y; the other one is written back as it was read.
void TransformExtension::SetWidth(RectTransform* t, float v) { Replace(t, &Vector2::x, v, SizeOf, SetSize); }
void TransformExtension::SetHeight(RectTransform* t, float v) { Replace(t, &Vector2::y, v, SizeOf, SetSize); }
void TransformExtension::SetLocalScaleX(GameObject* t, float v) { Replace(t, &Vector3::x, v, ScaleOf, SetScale); }
void TransformExtension::SetLocalScaleY(GameObject* t, float v) { Replace(t, &Vector3::y, v, ScaleOf, SetScale); }
void TransformExtension::SetLocalScaleZ(GameObject* t, float v) { Replace(t, &Vector3::z, v, ScaleOf, SetScale); }

} // namespace hub
