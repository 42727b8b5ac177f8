// BrokerServer::dispatch: the one switch from packet type to handler, and the one place
// that turns a handler's result into closing or dropping the client.
#include "messaging/broker_server.h"

#include "messaging/broker_session.h"
#include "messaging/mqtt_codec.h"

namespace messaging {

// Takes a frame through order checks, decoding and its handler, then ends the client if the
// outcome asks for it. The order checks come first because handlers such as handlePublish
// dereference conn.session, which handleConnect sets together with the Connected state. Handlers
// return Close or ProtocolError rather than end their own session, so it is still whole while they
// run. ProtocolError leads to drop, which aborts the socket and lets an accepted client's will go
// out; Close leads to closeGracefully.
void BrokerServer::dispatch(BrokerSession &session, const mqtt::Frame &frame)
{
    BrokerConnection &conn = session.conn();
    // A packet of any type counts for the keep-alive that sweep() measures, not just PINGREQ.
    conn.lastReceivedMs = now();
    const mqtt::PacketType type = frame.type();
    events().OnHeader(
        type, static_cast<uint8_t>((frame.flags() & mqtt::PUBLISH_FLAG_QOS_MASK) >> mqtt::PUBLISH_FLAG_QOS_SHIFT));

    // The first packet must be CONNECT, and only the first [MQTT-3.1.0-1, 3.1.0-2].
    if (conn.state == BrokerConnection::State::New && type != mqtt::PacketType::Connect) {
        protocolError(session, std::string("first packet is ") + mqtt::packetTypeName(type) + ", not CONNECT");
        return;
    }
    if (conn.state == BrokerConnection::State::Connected && type == mqtt::PacketType::Connect) {
        protocolError(session, "second CONNECT");
        return;
    }

    // A CONNECT is decoded under the connection's initial level; handleConnect then stores the
    // client's own level, by which later packets are read.
    mqtt::Decoded decoded = mqtt::decodePacket(frame, conn.level);
    if (decoded.status == mqtt::DecodeStatus::UnsupportedProtocol) {
        // Answered in the 3.1.1 form, which 3.1 peers read the same way.
        session.send(mqtt::Connack{false, mqtt::ConnackCode::UnacceptableProtocolVersion});
        monitor("Refused " + conn.address + ": unsupported protocol level");
        closeGracefully(session);
        return;
    }
    if (decoded.status == mqtt::DecodeStatus::Malformed) {
        protocolError(session, std::string("malformed ") + mqtt::packetTypeName(type));
        return;
    }

    HandlerResult result = HandlerResult::ProtocolError;
    switch (type) {
    case mqtt::PacketType::Connect:
        // Moved because handleConnect takes the packet by value and moves the will out of it into
        // the connection.
        result = handleConnect(session, std::get<mqtt::Connect>(std::move(decoded.packet)));
        break;
    case mqtt::PacketType::Publish:
        result = handlePublish(session, std::get<mqtt::Publish>(decoded.packet));
        break;
    case mqtt::PacketType::Puback:
    case mqtt::PacketType::Pubrec:
    case mqtt::PacketType::Pubrel:
    case mqtt::PacketType::Pubcomp:
        // The four acknowledgements share one decoded form; handleAck tells them apart by
        // packet.type.
        result = handleAck(session, std::get<mqtt::PacketIdOnly>(decoded.packet));
        break;
    case mqtt::PacketType::Subscribe:
        result = handleSubscribe(session, std::get<mqtt::Subscribe>(decoded.packet));
        break;
    case mqtt::PacketType::Unsubscribe:
        result = handleUnsubscribe(session, std::get<mqtt::Unsubscribe>(decoded.packet));
        break;
    case mqtt::PacketType::Pingreq:
        result = handlePing(session);
        break;
    case mqtt::PacketType::Disconnect:
        // The handler has already removed the will when Close is acted on, so endSession finds
        // none to publish.
        result = handleDisconnect(session);
        break;
    default:
        // CONNACK, SUBACK, UNSUBACK, PINGRESP go from broker to client only.
        result = HandlerResult::ProtocolError;
        break;
    }

    switch (result) {
    case HandlerResult::Ok:
        break;
    case HandlerResult::Close:
        closeGracefully(session);
        break;
    case HandlerResult::ProtocolError:
        protocolError(session, std::string("unexpected ") + mqtt::packetTypeName(type));
        break;
    }
}

void BrokerServer::protocolError(BrokerSession &session, const std::string &reason)
{
    const BrokerConnection &conn = session.conn();
    // The id stays empty until handleConnect accepts the client, so an earlier error is reported
    // under the peer's address.
    const std::string who = conn.clientId.empty() ? conn.address : conn.clientId;
    drop(session, "Dropped " + who + ": " + reason);
}

} // namespace messaging
