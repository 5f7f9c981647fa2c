// The meeting banner page's entry module.
import "../styles/base.css";
import "../styles/satellite.css";
import "./meetingBanner.css";
import { renderPage } from "../components/renderPage";
import { MeetingBanner } from "./MeetingBanner";

renderPage(<MeetingBanner />);
