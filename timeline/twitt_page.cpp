#include "twitt_page.h"

#include "dorv_error.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <vector>

namespace {

enum class NodeKind
{
    Element,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    EntityReference, // an entity the parser leaves unresolved (declared as external)
};

// The page is kept as a flat list of nodes linked by index, so that neither building nor
// releasing it recurses, however deeply a page nests.
struct Node
{
    NodeKind kind;
    QString name;  // element name as written, with any prefix
    QString value; // text, CDATA, comment
    int first_child = -1;
    int last_child = -1;
    int next_sibling = -1;
};

// Only the XML white space characters: a text of no-break spaces is text.
bool is_xml_whitespace(const QString& text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            return false;
    }
    return true;
}

QString node_kind_name(NodeKind kind)
{
    switch (kind) {
    case NodeKind::Element:
        return QStringLiteral("an element");
    case NodeKind::Text:
        return QStringLiteral("text");
    case NodeKind::CData:
        return QStringLiteral("a CDATA section");
    case NodeKind::Comment:
        return QStringLiteral("a comment");
    case NodeKind::ProcessingInstruction:
        return QStringLiteral("a processing instruction");
    case NodeKind::EntityReference:
        return QStringLiteral("an unresolved entity");
    }
    return QString();
}

} // namespace

struct TwittPage::Private
{
    std::vector<Node> nodes;
    int root = -1;
    int current = -1; // the next node to hand out as an item
    int item_number = 0;

    int add_node(int parent, NodeKind kind, QString name, QString value)
    {
        Node node{kind, std::move(name), std::move(value)};
        nodes.push_back(std::move(node));
        const int index = static_cast<int>(nodes.size()) - 1;
        if (parent >= 0) {
            Node& p = nodes[static_cast<size_t>(parent)];
            if (p.last_child >= 0)
                nodes[static_cast<size_t>(p.last_child)].next_sibling = index;
            else
                p.first_child = index;
            p.last_child = index;
        }
        return index;
    }

    const Node& at(int index) const { return nodes[static_cast<size_t>(index)]; }

    void load(const QString& path);
    QString child_text(int element, const QString& name) const;
};

void TwittPage::Private::load(const QString& path)
{
    const QString file_name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DorvError(QStringLiteral("Can't read the page file %1: %2").arg(file_name, file.errorString()));

    // The reader keeps its limit on entity expansion, and it never fetches a DTD or an external
    // entity: both are what make a hostile page harmless.
    QXmlStreamReader reader(file.readAll());
    file.close();

    std::vector<int> open_elements;
    int pending_text = -1; // adjacent pieces of character data form one text node
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const int parent = open_elements.empty() ? -1 : open_elements.back();
        if (token != QXmlStreamReader::Characters || reader.isCDATA())
            pending_text = -1;
        switch (token) {
        case QXmlStreamReader::StartElement: {
            const int element = add_node(parent, NodeKind::Element, reader.qualifiedName().toString(), QString());
            if (parent < 0)
                root = element;
            open_elements.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            open_elements.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (parent < 0)
                break;
            if (reader.isCDATA()) {
                add_node(parent, NodeKind::CData, QString(), reader.text().toString());
            } else if (pending_text >= 0) {
                nodes[static_cast<size_t>(pending_text)].value += reader.text();
            } else {
                pending_text = add_node(parent, NodeKind::Text, QString(), reader.text().toString());
            }
            break;
        case QXmlStreamReader::Comment:
            if (parent >= 0)
                add_node(parent, NodeKind::Comment, QString(), reader.text().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (parent >= 0)
                add_node(parent, NodeKind::ProcessingInstruction, reader.processingInstructionTarget().toString(),
                         reader.processingInstructionData().toString());
            break;
        case QXmlStreamReader::EntityReference:
            if (parent >= 0)
                add_node(parent, NodeKind::EntityReference, reader.name().toString(), QString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        throw DorvError(QStringLiteral("The page %1 is not well-formed XML: %2 (line %3, column %4)")
                            .arg(file_name, reader.errorString(), QString::number(reader.lineNumber()),
                                 QString::number(reader.columnNumber())));
    }

    // White space between elements is not part of the page.
    for (Node& node : nodes) {
        int* link = &node.first_child;
        node.last_child = -1;
        while (*link >= 0) {
            Node& child = nodes[static_cast<size_t>(*link)];
            if (child.kind == NodeKind::Text && is_xml_whitespace(child.value)) {
                *link = child.next_sibling;
            } else {
                node.last_child = *link;
                link = &child.next_sibling;
            }
        }
    }

    // The channel is the first node of the document element; the items start at its first "item".
    const int channel = root >= 0 ? at(root).first_child : -1;
    if (channel >= 0) {
        for (int child = at(channel).first_child; child >= 0; child = at(child).next_sibling) {
            if (at(child).kind == NodeKind::Element && at(child).name == QLatin1String("item")) {
                current = child;
                break;
            }
        }
    }
}

QString TwittPage::Private::child_text(int element, const QString& name) const
{
    int found = -1;
    for (int child = at(element).first_child; child >= 0; child = at(child).next_sibling) {
        if (at(child).kind == NodeKind::Element && at(child).name == name) {
            found = child;
            break;
        }
    }
    if (found < 0)
        return QString();

    const int content = at(found).first_child;
    if (content < 0)
        return QString();
    const Node& node = at(content);
    if (node.next_sibling >= 0) {
        throw DorvError(QStringLiteral("Item %1 of the page: \"%2\" holds more than one node")
                            .arg(QString::number(item_number), name));
    }
    if (node.kind != NodeKind::Text && node.kind != NodeKind::CData) {
        throw DorvError(QStringLiteral("Item %1 of the page: \"%2\" holds %3, not text")
                            .arg(QString::number(item_number), name, node_kind_name(node.kind)));
    }
    return node.value;
}

TwittPage::TwittPage(const QString& path) : d(std::make_unique<Private>())
{
    d->load(path);
}

TwittPage::~TwittPage() = default;

bool TwittPage::next(TTwittItem& item)
{
    if (d->current < 0)
        return false;
    const int node = d->current;
    d->current = d->at(node).next_sibling;
    ++d->item_number;

    TTwittItem read;
    read.description = d->child_text(node, QStringLiteral("description"));
    read.pubDate = d->child_text(node, QStringLiteral("pubDate"));
    read.guid = d->child_text(node, QStringLiteral("guid"));
    item = std::move(read);
    return true;
}
