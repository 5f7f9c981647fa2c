// The vellumio companion page's entry module.
import "../styles/fonts.css";
import "../styles/base.css";
import "../styles/satellite.css";
import "./companion.css";
import { renderPage } from "../components/renderPage";
import { Companion } from "./Companion";

renderPage(<Companion />);
