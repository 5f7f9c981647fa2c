// The vellumio quick ask page's entry module.
import "../styles/fonts.css";
import "../styles/base.css";
import "../styles/satellite.css";
import "./quickAsk.css";
import { renderPage } from "../components/renderPage";
import { QuickAsk } from "./QuickAsk";

renderPage(<QuickAsk />);
