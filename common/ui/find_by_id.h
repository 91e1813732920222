// Controls are known by their numeric ids, kept as their object names, so that code, tests and
// screenshots can address them the way the resources do.
#pragma once

#include <QObject>
#include <QString>

namespace nodulex {

// Gives a control, menu item or dialog its numeric id.
inline void SetId(QObject* object, int id) {
    object->setObjectName(QString::number(id));
}

// The first descendant of `parent` of type T that carries `id`; nullptr when there is none.
template <typename T = QObject>
T* FindById(const QObject* parent, int id) {
    return parent == nullptr ? nullptr : parent->findChild<T*>(QString::number(id));
}

}  // namespace nodulex
