/*
 * Derives world transforms on demand by walking up the parent chain; no matrix is cached, so a
 * change to a local field shows in the next call.
 */
#include "engine/core/GameObject.h"

namespace engine {

Matrix4x4 GameObject::localToWorldMatrix() const {
    Matrix4x4 local = Matrix4x4::TRS(localPosition, localEulerAngles, localScale);
    return parent_ ? parent_->localToWorldMatrix() * local : local;
}

Matrix4x4 GameObject::worldToLocalMatrix() const {
    return localToWorldMatrix().Inverse().value_or(Matrix4x4::identity());
}

Vector3 GameObject::position() const {
    // An object's own rotation and scale leave its origin in place, so the parent's matrix is
    // enough.
    return parent_ ? parent_->localToWorldMatrix().MultiplyPoint(localPosition) : localPosition;
}

void GameObject::SetPosition(Vector3 world) {
    if (!parent_) {
        localPosition = world;
        return;
    }
    if (auto toParent = parent_->localToWorldMatrix().Inverse()) localPosition = toParent->MultiplyPoint(world);
}

} // namespace engine
